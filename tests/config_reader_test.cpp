// The configuration reader's tests: lines cut from DOS text however the
// bytes arrive, the bound on a line, a file changed while read, and the
// words that make an Include line.
#include "config_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Hands out the bytes a few at a time, as a slow pipe would, so that lines
// cross the reader's blocks.
struct ChunkedSource {
    std::string data;
    size_t chunk;
    size_t pos = 0;
    bool fail_after_first = false;

    static ssize_t read(void* self, char* buffer, size_t size) {
        auto& s = *static_cast<ChunkedSource*>(self);
        if (s.fail_after_first && s.pos > 0) return -1;
        size_t n = std::min({size, s.chunk, s.data.size() - s.pos});
        memcpy(buffer, s.data.data() + s.pos, n);
        s.pos += n;
        return static_cast<ssize_t>(n);
    }
};

std::vector<std::string> read_lines(const std::string& data, size_t chunk, size_t block) {
    ChunkedSource source{data, chunk};
    LineReader reader;
    reader.attach(ChunkedSource::read, &source, block);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line) == ReadStatus::line) lines.emplace_back(line);
    EXPECT_EQ(reader.next(line), ReadStatus::end);
    return lines;
}

struct ReadCase {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class ReadLines : public testing::TestWithParam<ReadCase> {};

// Every case is read whole, byte by byte, and in blocks of a few bytes, since
// how a line meets a block boundary must not change what it holds.
TEST_P(ReadLines, SameLinesForAnyBlocking) {
    const ReadCase& c = GetParam();
    for (auto [chunk, block] :
         {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {1, 1}, {3, 4}, {7, 5}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " block " << block);
        EXPECT_EQ(read_lines(c.data, chunk, block), c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DosText, ReadLines,
    testing::Values(
        ReadCase{"Empty", "", {}}, ReadCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        ReadCase{"BareLf", "one\ntwo\n", {"one", "two"}},
        ReadCase{"NoFinalLineEnd", "one\r\ntwo", {"one", "two"}},
        ReadCase{"EmptyLines", "\n\r\n\n", {"", "", ""}},
        ReadCase{"CrAnywhereDropped", "o\rn\re\r\r\n\rtwo\n", {"one", "two"}},
        ReadCase{"LastLineOfCrsAlone", "one\r\n\r\r", {"one", ""}},
        ReadCase{"CtrlZEnds", "one\r\n\x1atwo\r\n", {"one"}},
        ReadCase{"CtrlZMidLine", "one\r\ntw\x1ao\r\n", {"one", "tw"}},
        ReadCase{"NulAndEightBit", "a\0b\xff\r\n"s, {"a\0b\xff"s}},
        ReadCase{
            "LongLineWhole", std::string(300, 'x') + "\r\ny\r\n", {std::string(300, 'x'), "y"}},
        ReadCase{"ExactOldLimit", std::string(254, 'x') + "\n", {std::string(254, 'x')}}),
    [](const testing::TestParamInfo<ReadCase>& each) { return std::string(each.param.name); });

TEST(LineReader, ReportsReadError) {
    ChunkedSource source{"one\r\ntwo\r\n", 5, 0, true};
    LineReader reader;
    reader.attach(ChunkedSource::read, &source, 64);
    std::string_view line;
    ASSERT_EQ(reader.next(line), ReadStatus::line);
    EXPECT_EQ(line, "one");
    EXPECT_EQ(reader.next(line), ReadStatus::error);
}

// A file of many blocks: lines that span blocks are whole, and nothing after
// the Ctrl-Z appears, though the block that holds it has more.
TEST(LineReader, ReadsLargeFileWhole) {
    std::vector<std::string> expected;
    std::string data;
    while (data.size() < 5 * LineReader::default_block / 2) {
        std::string line = "EchoArea AREA." + std::to_string(expected.size()) + " C:\\MAIL " +
                           std::string(expected.size() % 300, 'x');
        expected.push_back(line);
        // Now and then a CR inside the line, which is dropped.
        data += expected.size() % 97 ? line : line.substr(0, 5) + "\r" + line.substr(5);
        data += "\r\n";
    }
    data += "\x1a" + std::string(3 * LineReader::default_block, 'z') + "\r\n";
    std::string path = testing::TempDir() + "echoxlat_large_input.cfg";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(fclose(f), 0);

    LineReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line) == ReadStatus::line) lines.emplace_back(line);
    EXPECT_EQ(reader.next(line), ReadStatus::end);
    EXPECT_TRUE(reader.close());
    remove(path.c_str());
    EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " expected";
}

TEST(LineReader, RefusesDirectory) {
    LineReader reader;
    EXPECT_FALSE(reader.open("."));
    EXPECT_EQ(reader.reason(), strerror(EISDIR));
}

struct BoundCase {
    const char* name;
    std::string data;
    ReadStatus second; // what the second call gives, after "first"
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class LineBound : public testing::TestWithParam<BoundCase> {};

// CRs are no part of a line, so they count neither towards its length nor
// towards the memory it takes.
TEST_P(LineBound, LongestLineAndOneByteMore) {
    const BoundCase& c = GetParam();
    for (auto [chunk, block] : {std::pair<size_t, size_t>{4 << 20, 4 << 20}, {4096, 1000}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " block " << block);
        ChunkedSource source{"first\n" + c.data, chunk};
        LineReader reader;
        reader.attach(ChunkedSource::read, &source, block);
        std::string_view line;
        ASSERT_EQ(reader.next(line), ReadStatus::line);
        ASSERT_EQ(reader.next(line), c.second);
        if (c.second == ReadStatus::error) {
            EXPECT_EQ(reader.reason(), "line 2 is longer than 1 MiB");
        } else {
            EXPECT_EQ(line.size(), LineReader::max_line);
            EXPECT_EQ(line.find('\r'), std::string_view::npos);
            EXPECT_EQ(reader.line_number(), 2u);
        }
    }
}

const std::string longest(LineReader::max_line, 'x');

INSTANTIATE_TEST_SUITE_P(
    Bound, LineBound,
    testing::Values(BoundCase{"Longest", longest + "\r\n", ReadStatus::line},
                    BoundCase{"LongestAtEnd", longest, ReadStatus::line},
                    BoundCase{"LongestWithManyCrs", std::string(3 << 20, '\r') + longest + "\r\r\n",
                              ReadStatus::line},
                    BoundCase{"OneMore", longest + "y\n", ReadStatus::error},
                    BoundCase{"OneMoreAtEnd", longest + "y", ReadStatus::error},
                    // Endless, as /dev/zero is: stopped at the bound.
                    BoundCase{"NoLineEnd", std::string(64 << 20, '\0'), ReadStatus::error}),
    [](const testing::TestParamInfo<BoundCase>& param) { return std::string(param.param.name); });

// A reader that waits while an included file is read gives back the memory
// of its line, and goes on as if it had been asked for the next line.
TEST(LineReader, DropLineThenGoOn) {
    for (const std::string& data : {"include a long name\r\nnext\r\n"s, "include a long name"s}) {
        ChunkedSource source{data, 4};
        LineReader reader;
        reader.attach(ChunkedSource::read, &source, 5);
        std::string_view line;
        ASSERT_EQ(reader.next(line), ReadStatus::line);
        EXPECT_EQ(line, "include a long name");
        reader.drop_line();
        std::vector<std::string> rest;
        while (reader.next(line) == ReadStatus::line) rest.emplace_back(line);
        EXPECT_EQ(rest, data.ends_with('\n') ? std::vector<std::string>{"next"}
                                             : std::vector<std::string>{});
    }
}

std::string temp_file(const char* name, const std::string& data) {
    std::string path = testing::TempDir() + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    EXPECT_EQ(fclose(f), 0);
    return path;
}

// A file another program writes to while it is read gives lines of no one
// version of it.
TEST(LineReader, FileChangedWhileReadIsAnError) {
    std::string path = temp_file("echoxlat_changed.cfg", "one\r\ntwo\r\n");
    LineReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    std::string_view line;
    ASSERT_EQ(reader.next(line), ReadStatus::line);
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputs("three\r\n", f);
    ASSERT_EQ(fclose(f), 0);
    while (reader.next(line) == ReadStatus::line) {
    }
    EXPECT_EQ(reader.next(line), ReadStatus::error);
    EXPECT_EQ(reader.reason(), "changed while it was read");
    EXPECT_TRUE(reader.close());
    remove(path.c_str());
}

TEST(LineReader, FileLeftAloneEnds) {
    std::string path = temp_file("echoxlat_unchanged.cfg", "one\r\ntwo");
    LineReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    std::string_view line;
    ASSERT_EQ(reader.next(line), ReadStatus::line);
    ASSERT_EQ(reader.next(line), ReadStatus::line);
    EXPECT_EQ(reader.line_number(), 2u);
    EXPECT_EQ(reader.next(line), ReadStatus::end);
    EXPECT_TRUE(reader.close());
    remove(path.c_str());
}

struct IncludeCase {
    const char* line;
    bool include;
    const char* name;
};

TEST(IncludeTarget, WholeWordThenName) {
    const IncludeCase cases[] = {
        {"Include more.cfg", true, "more.cfg"},
        {"  INCLUDE\tmore.cfg ; the uplink's areas", true, "more.cfg"},
        {"include more.cfg;comment", true, "more.cfg"},
        {"iNcLuDe c:\\squish\\sqnetfil.cfg\textra", true, "c:\\squish\\sqnetfil.cfg"},
        {"Include", true, ""},
        {"Include   ", true, ""},
        {"Include;more.cfg", true, ""},
        {"Included more.cfg", false, ""},
        {"IncludeFile more.cfg", false, ""},
        {"; Include more.cfg", false, ""},
        {"AreasBBS areas.bbs", false, ""},
        {"", false, ""},
    };
    for (const IncludeCase& c : cases) {
        std::string_view name = "untouched";
        EXPECT_EQ(include_target(c.line, name), c.include) << c.line;
        if (c.include) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
}

// Squish's AreasBBS line is read by the rules of an Include line.
TEST(AreasBbsTarget, WholeWordThenName) {
    const IncludeCase cases[] = {
        {"AreasBBS areas.bbs", true, "areas.bbs"},
        {" \t AREASBBS \t AREAS.BBS\t; the list Squish reads too", true, "AREAS.BBS"},
        {"areasbbs /srv/bbs/AREAS.BBS", true, "/srv/bbs/AREAS.BBS"},
        {"AreasBBS", true, ""},
        {"AreasBBSX areas.bbs", false, ""},
        {"; AreasBBS areas.bbs", false, ""},
        {"Include areas.bbs", false, ""},
    };
    for (const IncludeCase& c : cases) {
        std::string_view name = "untouched";
        EXPECT_EQ(areas_bbs_target(c.line, name), c.include) << c.line;
        if (c.include) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
}

} // namespace
