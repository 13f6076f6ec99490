// parse_address, qualify_node_list and the reading of node-list words, on
// the address forms a configuration and a reader of AREAS.BBS meet.
#include "address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AddressCase {
    const char* text;
    NetAddress expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

constexpr int32_t no = -1;

class ParseAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddress, ReadsEachPart) {
    const AddressCase& c = GetParam();
    NetAddress got = parse_address(c.text);
    EXPECT_EQ(got.zone, c.expected.zone);
    EXPECT_EQ(got.net, c.expected.net);
    EXPECT_EQ(got.node, c.expected.node);
    EXPECT_EQ(got.point, c.expected.point);
}

INSTANTIATE_TEST_SUITE_P(
    Notation, ParseAddress,
    testing::Values(
        // Every worked example of the notation.
        AddressCase{"9:99/20.1", {9, 99, 20, 1}}, AddressCase{"99/20", {no, 99, 20, no}},
        AddressCase{"20", {no, no, 20, no}}, AddressCase{".1", {no, no, no, 1}},
        AddressCase{"20.", {no, no, 20, 0}}, AddressCase{"9:20", {9, no, 20, no}},
        AddressCase{"", {no, no, 0, no}},
        // Only the first word counts.
        AddressCase{" 9:99/20", {no, no, 0, no}}, AddressCase{"2:5020/1\t30", {2, 5020, 1, no}},
        AddressCase{"2:5020/1\r\n", {2, 5020, 1, no}},
        // The last dot gives the point, the rest is read on.
        AddressCase{"1:2/3.4.5", {1, 2, 3, 5}},
        // An empty part takes the number after its separator.
        AddressCase{":100", {100, no, 100, no}}, AddressCase{"/100", {no, 100, 100, no}},
        AddressCase{"2:/100", {2, 100, 100, no}}, AddressCase{":/100", {0, 100, 100, no}},
        // Text after the digits ends a number; no digits read as 0.
        AddressCase{"1:2/3x", {1, 2, 3, no}}, AddressCase{"a:b/c.d", {0, 0, 0, 0}},
        AddressCase{"+1:-2/3", {1, -2, 3, no}},
        // Numbers are 32-bit, clamped where they overflow.
        AddressCase{"1:40000/70000", {1, 40000, 70000, no}},
        AddressCase{"99999999999:1/2", {2147483647, 1, 2, no}},
        AddressCase{"-99999999999:1/2", {-2147483647 - 1, 1, 2, no}},
        AddressCase{"2147483647/2147483648", {no, 2147483647, 2147483647, no}}));

struct QualifyCase {
    const char* primary;
    const char* remainder;
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const QualifyCase& c, std::ostream* os) {
    *os << '"' << c.remainder << '"';
}

class QualifyNodeList : public testing::TestWithParam<QualifyCase> {};

TEST_P(QualifyNodeList, CompletesTheFirstAddress) {
    const QualifyCase& c = GetParam();
    std::string out = "kept:";
    qualify_node_list(parse_address(c.primary), c.remainder, out);
    EXPECT_EQ(out, std::string("kept:") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FromPrimary, QualifyNodeList,
    testing::Values(QualifyCase{"9:99/20", "30 31", "9:99/30 31"},
                    QualifyCase{"9:99/20", "98/5", "9:98/5"},
                    QualifyCase{"9:99/20", "9:99/30", "9:99/30"},
                    QualifyCase{"9:99/20", ".1 .2", "9:99/20.1 .2"},
                    QualifyCase{"9:99/20", "8:30", "99/8:30"}, QualifyCase{"99/20", "30", "99/30"},
                    // The point of the primary address is never used.
                    QualifyCase{"9:99/20.7", "30", "9:99/30"},
                    // Only the first address is completed; the rest stays whole.
                    QualifyCase{"2:5020/1", "30 31 ; uplink", "2:5020/30 31 ; uplink"},
                    // Large numbers are written back as read.
                    QualifyCase{"2:40000/1", "30", "2:40000/30"},
                    // An empty node list stays empty instead of a bare prefix,
                    // and a comment in its place gains no downlink.
                    QualifyCase{"9:99/20", "", ""},
                    QualifyCase{"2:5020/1", "; not linked yet", "; not linked yet"},
                    QualifyCase{"2:5020/1", ";30", ";30"}));

struct WordCase {
    const char* text;
    bool address;
    const char* zone;
    const char* net;
    const char* node;
    const char* point;
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ReadNodeWord : public testing::TestWithParam<WordCase> {};

TEST_P(ReadNodeWord, GivesTheParts) {
    const WordCase& c = GetParam();
    NodeWord w = read_node_word(c.text);
    EXPECT_EQ(w.address, c.address);
    EXPECT_EQ(w.zone, c.zone);
    EXPECT_EQ(w.net, c.net);
    EXPECT_EQ(w.node, c.node);
    EXPECT_EQ(w.point, c.point);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReadNodeWord,
    testing::Values(
        WordCase{"2:5020/9696.128", true, "2", "5020", "9696", "128"},
        WordCase{"5020/3", true, "", "5020", "3", ""}, WordCase{"715", true, "", "", "715", ""},
        WordCase{"9696.1", true, "", "", "9696", "1"}, WordCase{".1", true, "", "", "", "1"},
        WordCase{"2:30", true, "2", "", "30", ""}, WordCase{"007", true, "", "", "007", ""},
        // Readers would each make something else of these.
        WordCase{"", false, "", "", "", ""}, WordCase{".", false, "", "", "", ""},
        WordCase{"2:", false, "", "", "", ""}, WordCase{"5020/", false, "", "", "", ""},
        WordCase{"1.", false, "", "", "", ""}, WordCase{"2:.1", false, "", "", "", ""},
        WordCase{"2:/1", false, "", "", "", ""}, WordCase{"1:2/3.4.5", false, "", "", "", ""},
        WordCase{"1:2:3", false, "", "", "", ""}, WordCase{"-1", false, "", "", "", ""},
        WordCase{"+1", false, "", "", "", ""}, WordCase{"1:2/3@fidonet", false, "", "", "", ""},
        WordCase{"x", false, "", "", "", ""}));

// Reads the words of list one after the other and gives each one in full,
// or "-" where it cannot be written in full.
std::string completed(const std::string& list) {
    NodeContext context;
    std::string out;
    for (size_t at = 0, end; at <= list.size(); at = end + 1) {
        end = std::min(list.find(' ', at), list.size());
        NodeWord w = read_node_word(std::string_view(list).substr(at, end - at)), full;
        if (!out.empty()) out += ' ';
        if (complete_node_word(context, w, full)) {
            size_t before = out.size();
            append_node_word(full, out);
            EXPECT_EQ(out.size() - before, node_word_size(full));
        } else {
            out += '-';
        }
        follow_node_word(context, w);
    }
    return out;
}

TEST(CompleteNodeWord, TakesWhatTheWordsBeforeGave) {
    EXPECT_EQ(completed("2:5020/9696.128 715 .1 5030/1 2 1:1/1 .3"),
              "2:5020/9696.128 2:5020/715 2:5020/715.1 2:5030/1 2:5030/2 1:1/1 1:1/1.3");
    // Parts no word gave are left to the reader, as they were.
    EXPECT_EQ(completed("3 .1 5020/3 4 2:30 5"), "3 3.1 5020/3 5020/4 2:5020/30 2:5020/5");
    EXPECT_EQ(completed(".1 .2"), ".1 .2");
    // After a word that is no address, only what it cannot have changed.
    EXPECT_EQ(completed("2:5020/1 x 3 .4 5030/5 2:5020/6 7"), "2:5020/1 - - - - 2:5020/6 2:5020/7");
    EXPECT_EQ(completed("x 5030/5 6 .7 2:30"), "- - - - 2:5030/30");
}

} // namespace
