#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines around the scanner's 64-byte windows: fields and runs of blanks that
// end just before, on and just after a window's edge, every kind of
// whitespace, and lines that end in the middle of either.
std::vector<std::string> lines() {
    std::vector<std::string> out = {"", " ", "x", "\t", "ab  c", " \t\r\n\v\f"};
    for (size_t n : {62, 63, 64, 65, 127, 128, 129, 200}) {
        out.push_back(std::string(n, ' '));
        out.push_back(std::string(n, 'x'));
        out.push_back(std::string(n, ' ') + "x");
        out.push_back(std::string(n, 'x') + " ");
        std::string mixed;
        for (size_t i = 0; mixed.size() < n; ++i)
            mixed +=
                std::string(i % 7 + 1, "x-$\xff"[i % 4]) + std::string(i % 5 + 1, " \t\v\r"[i % 4]);
        out.push_back(mixed.substr(0, n));
    }
    return out;
}

// A parser's walk: alternate steps from wherever the last one stopped, the
// way the options of an area line are read, and every single step as well.
TEST(FieldScanner, StepsAsThePlainScans) {
    for (const std::string& line : lines()) {
        FieldScanner walk(line);
        size_t pos = 0;
        for (int step = 0; pos < line.size(); ++step) {
            size_t next = step % 2 ? field_end(line, pos) : skip_whitespace(line, pos);
            size_t got = step % 2 ? walk.field_end(pos) : walk.skip_whitespace(pos);
            ASSERT_EQ(got, next) << "step " << step << " from " << pos << " of " << line.size();
            pos = next == pos ? pos + 1 : next;
        }
        for (size_t from = 0; from <= line.size() + 1; ++from) {
            FieldScanner scan(line);
            EXPECT_EQ(scan.skip_whitespace(from), skip_whitespace(line, from)) << from;
            EXPECT_EQ(scan.field_end(from), field_end(line, from)) << from;
        }
    }
}

} // namespace
