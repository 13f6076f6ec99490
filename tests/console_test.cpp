#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console.h"

using namespace std::string_view_literals;

namespace {

struct SanitizeCase {
    std::string_view text, shown;
};

TEST(SanitizeForTerminal, ControlBytesBecomeVisible) {
    const SanitizeCase cases[] = {
        {"AREA.TAG", "AREA.TAG"},
        {"\x1b[2J\x1b[H", "^[[2J^[[H"},           // clear screen, home
        {"\x1b]2;title\x07", "^[]2;title^G"},     // window title
        {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"}, // colours
        {"a\tb\rc\nd", "a^Ib^Mc^Jd"},             // a tab or line end moves too
        {"\0\x1f\x7f"sv, "^@^_^?"},               // C0 ends and DEL
        {"\xc2\x9b"
         "2J",
         "M-^[2J"},                                           // the UTF-8 C1 CSI
        {"\xc2\x80\xc2\x9f", "M-^@M-^_"},                     // the ends of C1
        {"\xc2\xa0\xc2", "\xc2\xa0\xc2"},                     // no C1: passed through
        {"\xe9t\xe9 \x80\x9b\xff", "\xe9t\xe9 \x80\x9b\xff"}, // 8-bit letters pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        std::string out = "kept:";
        sanitize_for_terminal(c.text, out);
        EXPECT_EQ(out, "kept:" + std::string(c.shown));
    }
}

struct ReportCase {
    std::string_view answer;
    bool valid;
    int column, row;
};

TEST(ParsePositionReport, AcceptsOnlyAWholeReport) {
    const ReportCase cases[] = {
        {"\x1b[5;1R", true, 1, 5},
        {"\x1b[24;80R", true, 80, 24},
        {"\x1b[32767;32767R", true, 32767, 32767},
        {"", false, 0, 0},
        {"\x1b[5;1", false, 0, 0},      // cut short
        {"\x1b[5R", false, 0, 0},       // one number
        {"\x1b[;1R", false, 0, 0},      // empty row
        {"\x1b[5;R", false, 0, 0},      // empty column
        {"\x1b[0;1R", false, 0, 0},     // rows count from 1
        {"\x1b[5;0R", false, 0, 0},     // columns too
        {"\x1b[05;1R", false, 0, 0},    // leading zero
        {"\x1b[-5;1R", false, 0, 0},    // sign
        {"\x1b[+5;1R", false, 0, 0},    // sign
        {"\x1b[32768;1R", false, 0, 0}, // beyond 16 bits
        {"\x1b[123456;1R", false, 0, 0},
        {"\x1b[5;1Rx", false, 0, 0},  // trailing byte
        {"x\x1b[5;1R", false, 0, 0},  // typed ahead
        {"\x1b[5;1;2R", false, 0, 0}, // three numbers
        {"\x1b[5:1R", false, 0, 0},
        {"\x9b"
         "5;1R",
         false, 0, 0}, // an 8-bit CSI is not what was asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.answer)));
        int column = -7, row = -9;
        EXPECT_EQ(parse_position_report(c.answer, column, row), c.valid);
        EXPECT_EQ(column, c.valid ? c.column : -7);
        EXPECT_EQ(row, c.valid ? c.row : -9);
    }
}

} // namespace
