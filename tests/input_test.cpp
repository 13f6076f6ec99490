#include "input.h"

#include <gtest/gtest.h>

#include <algorithm>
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
}

} // namespace
