// translate_line on single lines: their kind, their records and their
// progress text, the options and the splitting of long areas among them.
#include "translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One input line and what translate_line must make of it. The test appends a single CR LF to
// record, so a case that expects two records, such as NodesMoveOn, has to spell out the CR LF
// between them itself.
struct LineCase {
    const char* name;
    std::string line;
    // Copied into the Translator. When it is true, "-$" adds no "$" to the path, yet a "$" that
    // the path already holds stays: NoDollarKeepsPathDollar expects "$P".
    bool no_dollar;
    LineKind kind;
    std::string record; // without its CR LF; unused for ignored lines
    // The tag alone for an area, however many records it gives, but the whole record text for an
    // origin. Not compared for ignored lines.
    std::string progress;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Builds the expected area record from its three fields.
std::string area(std::string path, std::string tag, std::string nodes) {
    // Taking the larger of length and 25 pads short paths without cutting long ones: "P" gains 24
    // blanks, while 30 letters stay 30. The explicit size_t is needed because size() and the
    // literal 25 have different types.
    path.resize(std::max<size_t>(path.size(), 25), ' ');
    // Same rule with a width of 18, so the 26 bytes of A_TAG_LONGER_THAN_EIGHTEEN push the nodes
    // to the right instead of being cut.
    tag.resize(std::max<size_t>(tag.size(), 18), ' ');
    // Both separators are written even when nodes is empty. Short fields therefore take 25 + 1 +
    // 18 + 1 = 45 bytes before the first node, a figure the length cases below build on.
    return path + " " + tag + " " + nodes;
}

// Shared by two instantiations, Lines and LongDescriptions, so a change to the test body affects
// both tables.
class TranslateLine : public testing::TestWithParam<LineCase> {};

// Each case starts from a fresh Translator and an empty records string, so no case depends on what
// another left behind.
TEST_P(TranslateLine, GivesTheRecord) {
    const LineCase& c = GetParam();
    Translator state;
    state.sysop_name = "John Doe";
    // Without this, area lines would come back as area_before_origin and write no record.
    state.origin_seen = true;
    state.no_dollar = c.no_dollar;
    std::string records;
    Translation t = translate_line(c.line, state, records);
    // Fatal on a mismatch, since the kind decides which of the checks below apply.
    ASSERT_EQ(t.kind, c.kind);
    // An ignored line must leave records untouched. The early return also means that the record
    // and progress of such a case are not looked at.
    if (c.kind == LineKind::ignored) {
        EXPECT_EQ(records, "");
        return;
    }
    // Comparing the whole string, not just its start, also catches a surplus record or a missing
    // line end.
    EXPECT_EQ(records, c.record + "\r\n");
    EXPECT_EQ(t.progress, c.progress);
}

// Fills the record and progress columns of cases whose kind is LineKind::ignored, where the test
// compares neither.
const char* const ignored = "";

// In "Example" the path moves ahead of the tag, "-$" puts "$" before it, and the primary 9:99/20
// lends its zone and net to the first node only: "30 31" becomes "9:99/30 31". The Glued cases pin
// down that a keyword matches as a prefix, with the rest of the word read as data: "EchoAreas TAG
// P" has the tag "s" and the path "TAG". The lambda at the end turns each case name into part of a
// test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, TranslateLine,
    testing::Values(
        LineCase{"Example", "EchoArea TESTAREA C:\\MSG\\TEST -$ -p9:99/20 30 31", false,
                 LineKind::area, area("$C:\\MSG\\TEST", "TESTAREA", "9:99/30 31"), "TESTAREA"},
        LineCase{"Comment", "  ; EchoArea X Y", false, LineKind::ignored, ignored, ignored},
        LineCase{"Empty", "", false, LineKind::ignored, ignored, ignored},
        LineCase{"OtherKeyword", "Address 2:5020/1", false, LineKind::ignored, ignored, ignored},
        LineCase{"KeywordNotFirst", "x EchoArea A B", false, LineKind::ignored, ignored, ignored},
        LineCase{"Origin", "Origin My BBS, Moscow  ", false, LineKind::origin,
                 "My BBS, Moscow   ! John Doe", "My BBS, Moscow   ! John Doe"},
        LineCase{"OriginCase", " \tORIGIN\t My BBS", false, LineKind::origin, "My BBS ! John Doe",
                 "My BBS ! John Doe"},
        LineCase{"OriginEmpty", "origin", false, LineKind::origin, " ! John Doe", " ! John Doe"},
        LineCase{"OriginGlued", "Originate here", false, LineKind::origin, "ate here ! John Doe",
                 "ate here ! John Doe"},
        LineCase{"EchoAreaGlued", "EchoAreas TAG P", false, LineKind::area, area("TAG", "s", "P"),
                 "s"},
        LineCase{"TagOnly", "EchoArea LONELY", false, LineKind::area, area("", "LONELY", ""),
                 "LONELY"},
        LineCase{"Nothing", "EchoArea", false, LineKind::area, area("", "", ""), ""},
        LineCase{"Plain", "echoarea R50.SYSOP C:\\Squish\\R50SYS 2:5020/1 2:5020/2", false,
                 LineKind::area, area("C:\\Squish\\R50SYS", "R50.SYSOP", "2:5020/1 2:5020/2"),
                 "R50.SYSOP"},
        LineCase{"TabsBetweenFields", "EchoArea\tA\tB\t\t1:2/3", false, LineKind::area,
                 area("B", "A", "1:2/3"), "A"},
        LineCase{"UnknownOptionSkipped", "EchoArea A B -f 1:2/3 4", false, LineKind::area,
                 area("B", "A", "1:2/3 4"), "A"},
        LineCase{"HashOnly", "EchoArea A C:\\MSG\\A -0", false, LineKind::area,
                 area("#C:\\MSG\\A", "A", ""), "A"},
        LineCase{"DollarThenHash", "EchoArea A P -$ -0", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        // The "#" of a passthrough area stands first, whatever the order of
        // the options; how many there are, and whether a "$" goes in,
        // follow the options as they stack.
        LineCase{"HashThenDollar", "EchoArea A P -0 -$", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"HashTwiceThenDollar", "EchoArea A P -0 -0 -$", false, LineKind::area,
                 area("##$P", "A", ""), "A"},
        LineCase{"DollarBetweenHashes", "EchoArea A P -0 -$ -0", false, LineKind::area,
                 area("##$P", "A", ""), "A"},
        LineCase{"HashThenDollarPathStartsWithDollar", "EchoArea A $P -0 -$", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"HashThenDollarPathHoldsDollar", "EchoArea A P$ -0 -$", false, LineKind::area,
                 area("#$P$", "A", ""), "A"},
        LineCase{"HashTwice", "EchoArea A P -0 -0", false, LineKind::area, area("##P", "A", ""),
                 "A"},
        LineCase{"DollarTwice", "EchoArea A P -$ -$", false, LineKind::area, area("$P", "A", ""),
                 "A"},
        LineCase{"DollarInPath", "EchoArea A $P -$", false, LineKind::area, area("$P", "A", ""),
                 "A"},
        LineCase{"DollarSecondInPath", "EchoArea A #$P -$", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"DollarThirdInPath", "EchoArea A ##$P -$", false, LineKind::area,
                 area("$##$P", "A", ""), "A"},
        LineCase{"DollarAfterHashPrefix", "EchoArea A P -0 -$ -$", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"NoDollar", "EchoArea A P -$ -0 1:2/3", true, LineKind::area,
                 area("#P", "A", "1:2/3"), "A"},
        LineCase{"NoDollarKeepsPathDollar", "EchoArea A $P -$", true, LineKind::area,
                 area("$P", "A", ""), "A"},
        LineCase{"PrimaryUpper", "EchoArea A P -P2:5020/1 30", false, LineKind::area,
                 area("P", "A", "2:5020/30"), "A"},
        LineCase{"PrimarySecondWins", "EchoArea A P -p1:1/1 -p2:2/2 30", false, LineKind::area,
                 area("P", "A", "2:2/30"), "A"},
        LineCase{"PrimaryThenSpace", "EchoArea A P -p 2:5020/1 30", false, LineKind::area,
                 area("P", "A", "2:5020/1 30"), "A"},
        LineCase{"PrimaryEmptyGivesNodeZero", "EchoArea A P -p .5", false, LineKind::area,
                 area("P", "A", "0.5"), "A"},
        LineCase{"PrimaryTabEndsOption", "EchoArea A P -p2:5020/1\t30 31", false, LineKind::area,
                 area("P", "A", "2:5020/30 31"), "A"},
        LineCase{"PrimaryEmptyList", "EchoArea A P -p2:5020/1", false, LineKind::area,
                 area("P", "A", ""), "A"},
        LineCase{"PrimaryCommentOnly", "EchoArea A P -p2:5020/1 ; not linked yet", false,
                 LineKind::area, area("P", "A", "; not linked yet"), "A"},
        LineCase{"PrimaryLargeNet", "EchoArea A P -p2:40000/1 30", false, LineKind::area,
                 area("P", "A", "2:40000/30"), "A"},
        LineCase{"DashWordAfterOptions", "EchoArea A P -0 -x 1:2/3 -y", false, LineKind::area,
                 area("#P", "A", "1:2/3 -y"), "A"},
        LineCase{"TrailingCommentKept", "EchoArea A P 1:2/3 ; main   ", false, LineKind::area,
                 area("P", "A", "1:2/3 ; main   "), "A"},
        // Quoted option values, as other tools write an area's description.
        LineCase{"QuotedDescription",
                 "EchoArea RU.HUSKY /m/ru.husky -$ -$n\"Husky-project (hpt htick fidoconfig)\" "
                 "-$gA -p2:5020/9696 9696.128 715",
                 false, LineKind::area,
                 area("$/m/ru.husky", "RU.HUSKY",
                      "2:5020/9696.128 715 ;Husky-project (hpt htick fidoconfig)"),
                 "RU.HUSKY"},
        LineCase{"QuotedDescriptionNoDollar", "EchoArea A P -$n\"a b\" 1", true, LineKind::area,
                 area("P", "A", "1 ;a b"), "A"},
        LineCase{"QuoteWithoutPartner", "EchoArea A P -x\"a b", false, LineKind::area,
                 area("P", "A", "b"), "A"},
        LineCase{"TwoQuotedValues", "EchoArea A P -x\"a b\"\"c d\"e 1", false, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"TabInsideQuotes", "EchoArea A P -$n\"a\tb\"\t-0 1", false, LineKind::area,
                 area("#$P", "A", "1 ;a\tb"), "A"},
        LineCase{"QuoteGoesOnToBlank", "EchoArea A P -x\"a b\"c\"d 1", false, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"QuoteInNodeListKept", "EchoArea A P -0 1 \"x y\"", false, LineKind::area,
                 area("#P", "A", "1 \"x y\""), "A"},
        LineCase{"QuoteInTagAndPathKept", "EchoArea \"A B\" -0", false, LineKind::area,
                 area("#B\"", "\"A", ""), "\"A"},
        LineCase{"LongFieldsWhole", "EchoArea A_TAG_LONGER_THAN_EIGHTEEN " + std::string(30, 'p'),
                 false, LineKind::area,
                 area(std::string(30, 'p'), "A_TAG_LONGER_THAN_EIGHTEEN", ""),
                 "A_TAG_LONGER_THAN_EIGHTEEN"},
        LineCase{"PrefixPushesPastWidth", "EchoArea A " + std::string(24, 'p') + " -0 -$", false,
                 LineKind::area, area("#$" + std::string(24, 'p'), "A", ""), "A"},
        // An area's description ends its record as a comment, which GoldED+
        // shows and Squish passes over.
        LineCase{"DescriptionUnquoted", "EchoArea A P -$nSysops 1:2/3", false, LineKind::area,
                 area("$P", "A", "1:2/3 ;Sysops"), "A"},
        LineCase{"DescriptionUpperCase", "EchoArea A P -$N\"x y\" 1:2/3", true, LineKind::area,
                 area("P", "A", "1:2/3 ;x y"), "A"},
        LineCase{"DescriptionQuotedInside", "EchoArea A P -$nab\"c d\"e 1", true, LineKind::area,
                 area("P", "A", "1 ;abc de"), "A"},
        LineCase{"DescriptionUnpairedQuote", "EchoArea A P -$na\"b 1", true, LineKind::area,
                 area("P", "A", "1 ;a\"b"), "A"},
        LineCase{"DescriptionWithoutNodes", "EchoArea A P -$n\"Local chat\"", true, LineKind::area,
                 area("P", "A", "") + " ;Local chat", "A"},
        LineCase{"DescriptionLatestCounts", "EchoArea A P -$n\"a\" -$n\"b\" 1", true,
                 LineKind::area, area("P", "A", "1 ;b"), "A"},
        LineCase{"DescriptionEmpty", "EchoArea A P -$n\"\" 1", true, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"DescriptionUtf8", "EchoArea A P -$n\"Анекдоты и юмор\" -p2:5020/1 2", true,
                 LineKind::area, area("P", "A", "2:5020/2 ;Анекдоты и юмор"), "A"},
        LineCase{"DescriptionNotOverComment", "EchoArea A P -$n\"x\" 1:2/3 ; uplink", true,
                 LineKind::area, area("P", "A", "1:2/3 ; uplink"), "A"},
        LineCase{"DescriptionNotOverSemicolonInWord", "EchoArea A P -$n\"x\" 1:2/3;4", true,
                 LineKind::area, area("P", "A", "1:2/3;4"), "A"},
        LineCase{"EightBitAndNul", "EchoArea \xe0\xe1\xe2 P\x01 \xff\0x"s, false, LineKind::area,
                 area("P\x01", "\xe0\xe1\xe2", "\xff\0x"s), "\xe0\xe1\xe2"}),
    [](const testing::TestParamInfo<LineCase>& each) { return std::string(each.param.name); });

// A description too long for a line is cut, at a whole character, so that
// the record still has room for its widest address.
const std::string long_text(300, 'd');
// 150 letters of two bytes each, 300 bytes in all. A cut at an odd length would split a letter,
// which is what Utf8CutWhole relies on: 199 bytes of room must yield 198.
const std::string long_utf8 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xd0\x96"; // Cyrillic capital zhe
    return s;
}();
// In UTF-8 this byte can only continue a character, and here no lead byte comes before it. Code
// that backed up over such bytes to find a character's start would lose the whole text, whereas
// the expected cut keeps 199 bytes.
const std::string long_cp866(300, '\x86'); // the same letter in CP866

// The limit of 254 includes CR LF, which leaves 252 for the text. With 45 bytes of fields, 5 for
// "1:2/3" and 2 for " ;", the description gets 200 bytes; the longer "1:2/34" leaves 199. In
// NoRoom the path alone is past the limit, so the description is dropped and the address kept.
INSTANTIATE_TEST_SUITE_P(
    LongDescriptions, TranslateLine,
    testing::Values(
        // 45 bytes of fields, " ;", 205 bytes of text and CR LF make 254.
        LineCase{"AloneCut", "EchoArea A P -$n" + long_text, true, LineKind::area,
                 area("P", "A", "") + " ;" + long_text.substr(0, 205), "A"},
        // Each address gets a record of its own beside as much as fits.
        LineCase{"NodesMoveOn", "EchoArea A P -$n" + long_text + " 1:2/3 1:2/4", true,
                 LineKind::area,
                 area("P", "A", "1:2/3 ;" + long_text.substr(0, 200)) + "\r\n" +
                     area("P", "A", "1:2/4 ;" + long_text.substr(0, 200)),
                 "A"},
        // 199 bytes of room: UTF-8 is cut before a letter it cannot hold
        // whole, a DOS code page's letters are single bytes.
        LineCase{"Utf8CutWhole", "EchoArea A P -$n" + long_utf8 + " 1:2/34", true, LineKind::area,
                 area("P", "A", "1:2/34 ;" + long_utf8.substr(0, 198)), "A"},
        LineCase{"CodePageCutAtByte", "EchoArea A P -$n" + long_cp866 + " 1:2/34", true,
                 LineKind::area, area("P", "A", "1:2/34 ;" + long_cp866.substr(0, 199)), "A"},
        // Fields that leave no room at all: the record keeps its length and
        // no description.
        LineCase{"NoRoom", "EchoArea A " + std::string(260, 'p') + " -$nx 1:2/3", true,
                 LineKind::area, area(std::string(260, 'p'), "A", "1:2/3"), "A"}),
    [](const testing::TestParamInfo<LineCase>& each) { return std::string(each.param.name); });

// The records of one area line, each without its CR LF.
std::vector<std::string> records_of(const std::string& line) {
    // A new Translator for each call, with the origin already seen, so that calls don't influence
    // one another and area lines do give records.
    Translator state;
    state.sysop_name = "John Doe";
    state.origin_seen = true;
    std::string records;
    translate_line(line, state, records);
    std::vector<std::string> out;
    // Relies on each record ending in CR LF, since the search has to find one for the step of two
    // bytes to land on the next record. For "ab\r\ncd\r\n" the ends are 2 and 6, giving "ab" and
    // "cd".
    for (size_t at = 0, end; at < records.size(); at = end + 2) {
        end = records.find("\r\n", at);
        out.push_back(records.substr(at, end - at));
    }
    return out;
}

// One node of a list in both its forms. Under the primary 2:5020/9696 the word "700" has the full
// form "2:5020/700", which is expected only where the word opens a record.
struct Word {
    std::string text; // as configured
    std::string full; // as a record that starts with it must write it
};

// Words numbered first to last, all of one form.
std::vector<Word> numbered(int first, int last, const std::string& before,
                           const std::string& full_before) {
    // Both bounds are included: 700 to 799 makes 100 words. full_before is the entire prefix of
    // the full form, not an addition to before, so "." and "2:5020/1." give ".5" and "2:5020/1.5".
    std::vector<Word> words;
    for (int n = first; n <= last; ++n)
        words.push_back({before + std::to_string(n), full_before + std::to_string(n)});
    return words;
}

// Joins two runs and keeps their order, which matters because a shortened address takes its
// missing parts from the words before it.
std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Options come between the path and the list. Cases without a primary pass "-f", an option that is
// skipped and so lends nothing to the addresses.
struct SplitCase {
    const char* name;
    std::string options;
    std::vector<Word> words;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// The parameterized tests run under the suite name Lists/SplitArea. That keeps them apart from the
// plain TEST(SplitArea, ...) tests further down, which use another fixture class; one suite may
// not mix the two.
class SplitArea : public testing::TestWithParam<SplitCase> {};

// Each record fits a line and is as full as that allows; a later record's
// first address is written in full and the other words as they stand, so
// that a reader makes of the records what it would make of the list.
TEST_P(SplitArea, RecordsReadAsTheList) {
    const SplitCase& c = GetParam();
    std::string list;
    // Words are joined by exactly one blank, matching the way the loop below splits them again.
    for (const Word& w : c.words) list += (list.empty() ? "" : " ") + w.text;
    std::vector<std::string> records = records_of("EchoArea TAG P " + c.options + " " + list);
    // With a single record there would be no cut to check, so a list that is too short for its
    // case fails here.
    ASSERT_GE(records.size(), 2u);
    // Ends with the blank before the nodes, so whatever follows it in a record is the node list
    // and nothing else.
    const std::string head = area("P", "TAG", "");
    // Runs on across records instead of restarting in each, so a word lost, repeated or moved at a
    // cut shows up as a mismatch.
    size_t next = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1));
        const std::string& record = records[r];
        // The 2 stands for the CR LF that records_of removed. It leaves 252 - 45 = 207 bytes for
        // nodes in each record.
        EXPECT_LE(record.size() + 2, 254u);
        // Must be fatal: the substr below throws if the record is shorter than head.
        ASSERT_EQ(record.substr(0, head.size()), head);
        std::string nodes = record.substr(head.size());
        // Letting at reach nodes.size() turns a trailing blank, or an empty node field, into an
        // empty word that matches none of the expected ones. After a normal last word, end is the
        // size and at goes one past it, which ends the loop.
        for (size_t at = 0, end; at <= nodes.size(); at = end + 1, ++next) {
            end = std::min(nodes.find(' ', at), nodes.size());
            // Guards the index in the next statement when the records hold more words than the
            // list did.
            ASSERT_LT(next, c.words.size()) << nodes;
            const Word& w = c.words[next];
            EXPECT_EQ(nodes.substr(at, end - at), at == 0 ? w.full : w.text);
        }
        // By now next is the first word of the following record. Had it stayed here, it would have
        // cost a blank plus its short form. In the Primary case, 15 bytes for the first address
        // and 48 words of " 7xx" fill the 207 bytes exactly, so "748" would have made 258.
        if (r + 1 < records.size()) {
            EXPECT_GT(record.size() + 1 + c.words[next].text.size() + 2, 254u)
                << "the cut could have come later";
        }
    }
    // The loop only proves that the words found are right; this proves that none is missing at the
    // end.
    EXPECT_EQ(next, c.words.size());
}

// The full forms follow the words before as well as the primary. In NetChange, "5030/1" replaces
// the net but keeps zone 2, so a later "2" opens a record as "2:5030/2". In NodeAndPoint, "9.100"
// leaves node 9 current, so ".141" becomes "2:5020/9.141". NoPrimaryNet knows no zone, and its
// full forms stop at "5020/". Each list is longer than 207 bytes, which forces at least one cut.
INSTANTIATE_TEST_SUITE_P(
    Lists, SplitArea,
    testing::Values(
        SplitCase{"Primary", "-p2:5020/9696",
                  std::vector<Word>{{"9696.128", "2:5020/9696.128"}} +
                      numbered(700, 799, "", "2:5020/")},
        SplitCase{"NoPrimary", "-f", numbered(1, 120, "", "")},
        SplitCase{"NoPrimaryNet", "-f",
                  std::vector<Word>{{"5020/1", "5020/1"}} + numbered(2, 90, "", "5020/")},
        SplitCase{"NoPrimaryZone", "-f",
                  std::vector<Word>{{"2:5020/1", "2:5020/1"}} + numbered(2, 90, "", "2:5020/")},
        SplitCase{"Points", "-p2:5020/9696",
                  std::vector<Word>{{"1", "2:5020/1"}} + numbered(1, 90, ".", "2:5020/1.")},
        SplitCase{"NetChange", "-p2:5020/9696",
                  numbered(100, 140, "", "2:5020/") + std::vector<Word>{{"5030/1", "2:5030/1"}} +
                      numbered(2, 90, "", "2:5030/")},
        SplitCase{"ZoneChange", "-p2:5020/9696",
                  numbered(100, 140, "", "2:5020/") + std::vector<Word>{{"1:100/1", "1:100/1"}} +
                      numbered(2, 90, "", "1:100/")},
        SplitCase{"NodeAndPoint", "-f",
                  std::vector<Word>{{"2:5020/9", "2:5020/9"}} +
                      numbered(100, 140, "9.", "2:5020/9.") + numbered(141, 180, ".", "2:5020/9.")},
        // A zone without a net: only what is known is written.
        SplitCase{"PrimaryWithoutNet", "-p2:9", numbered(100, 199, "", "2:")}),
    [](const testing::TestParamInfo<SplitCase>& each) { return std::string(each.param.name); });

TEST(SplitArea, WordsNotAddressesStayWithThoseBefore) {
    // After "x" no shorthand can be written in full, since what a reader
    // made of "x" is not known: the next cut comes before 1:2/200.
    std::string list = "1:2/3 x";
    // Takes the list to 305 bytes, well past the 207 that fit. The first record is thus expected
    // to be overlong rather than cut at a number whose full address is unknown.
    for (int n = 4; n < 104; ++n) list += " " + std::to_string(n);
    std::string rest;
    // With "1:2/200" in front these make 163 bytes, which fit in one record, so no further cut is
    // due and the total stays at two.
    for (int n = 201; n < 240; ++n) rest += " " + std::to_string(n);
    std::vector<std::string> records = records_of("EchoArea TAG P " + list + " 1:2/200" + rest);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], area("P", "TAG", list));
    EXPECT_EQ(records[1], area("P", "TAG", "1:2/200" + rest));
}

TEST(SplitArea, CommentAndDescriptionPlaced) {
    std::string list = "2:5020/1";
    // 8 bytes for the first address, 16 for 2 to 9 and 210 for 10 to 79 make 234, enough for two
    // records but not for three.
    for (int n = 2; n < 80; ++n) list += " " + std::to_string(n);
    // The comment ends the last record only.
    std::vector<std::string> commented = records_of("EchoArea TAG P " + list + "  ; uplink");
    // Fatal, because both records are indexed below.
    ASSERT_EQ(commented.size(), 2u);
    EXPECT_EQ(commented[0].find(';'), std::string::npos);
    // Both blanks before the semicolon are expected back, as the comment is carried over with its
    // spacing.
    EXPECT_TRUE(commented[1].ends_with(" 79  ; uplink")) << commented[1];
    // The description ends each record, and takes room from the nodes.
    std::vector<std::string> described = records_of("EchoArea TAG P -$n\"Husky project\" " + list);
    ASSERT_EQ(described.size(), 2u);
    for (const std::string& r : described) {
        EXPECT_TRUE(r.ends_with(" ;Husky project")) << r;
        EXPECT_LE(r.size() + 2, 254u);
    }
    // " ;" marks where the nodes of the first record end. The description costs 15 bytes, so when
    // both are filled to the limit they end at byte 237 here, against 252 in the record without a
    // description.
    EXPECT_LT(described[0].find(" ;"), commented[0].size());
}

TEST(SplitArea, UnsplittableKeepsItsLength) {
    // Path and tag fill the line: no cut helps, the area stays one record.
    std::string list = "2:5020/1";
    for (int n = 2; n < 80; ++n) list += " " + std::to_string(n);
    // Fields of 240 + 1 + 18 + 1 = 260 bytes are past the limit before the first address, so
    // splitting would only multiply overlong records.
    std::string path(240, 'p');
    EXPECT_EQ(records_of("EchoArea TAG " + path + " " + list),
              std::vector<std::string>{area(path, "TAG", list)});
    // A comment too long for a line stays whole with the last address.
    std::string comment = "; " + std::string(250, 'c');
    // The two addresses would fit together, yet they are parted, so that only the last one shares
    // the overlong record, which comes to 305 bytes with its CR LF.
    std::vector<std::string> records = records_of("EchoArea TAG P 1:2/3 1:2/4 " + comment);
    EXPECT_EQ(records, (std::vector<std::string>{area("P", "TAG", "1:2/3"),
                                                 area("P", "TAG", "1:2/4 " + comment)}));
}

// One Translator serves all the calls, and their order is the point: the same area line is refused
// before the origin line and accepted after it. An ignored line in front does not count as an
// origin.
TEST(TranslateLine, AreaBeforeOriginWritesNothing) {
    Translator state;
    state.sysop_name = "John Doe";
    std::string records;
    EXPECT_EQ(translate_line("; first", state, records).kind, LineKind::ignored);
    EXPECT_EQ(translate_line("EchoArea A B", state, records).kind, LineKind::area_before_origin);
    // Has to come before the origin line, which appends a record of its own.
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(translate_line("Origin x", state, records).kind, LineKind::origin);
    // Set by translate_line itself here, whereas the other tests set it by hand.
    EXPECT_TRUE(state.origin_seen);
    EXPECT_EQ(translate_line("EchoArea A B", state, records).kind, LineKind::area);
}

// State and records are shared by all the lines on purpose, so a primary that outlived its line
// would alter the nodes of a later one.
TEST(TranslateLine, EachLineHasItsOwnPrimary) {
    Translator state;
    state.sysop_name = "John Doe";
    state.origin_seen = true;
    std::string records;
    // The order matters: "-p 30" and the last line, which has no "-p" at all, come after lines
    // with a full primary and must still give a bare "30". A point such as ".5" also takes the
    // primary's node, giving "1:1/1.5", or node 0 when "-p" is empty.
    const char* const lines[][2] = {
        {"EchoArea A P -p1:1/1 30", "1:1/30"},
        {"EchoArea A P -p1:1/1 .5", "1:1/1.5"},
        {"EchoArea A P -p2:2/2 30", "2:2/30"},
        {"EchoArea A P -p2:2/2x 30", "2:2/30"},
        {"EchoArea A P -p 30", "30"},
        {"EchoArea A P -p .5", "0.5"},
        {"EchoArea A P -p1:1/1\t.5", "1:1/1.5"},
        {"EchoArea A P 30", "30"},
    };
    std::string expected;
    for (const auto& [line, nodes] : lines) {
        ASSERT_EQ(translate_line(line, state, records).kind, LineKind::area) << line;
        // Grows along with records, so each comparison also shows that translate_line appends and
        // leaves the earlier records as they were.
        expected += area("P", "A", nodes) + "\r\n";
        EXPECT_EQ(records, expected) << line;
    }
}

} // namespace
