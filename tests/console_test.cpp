// What the progress display shows of a text in each character set, and where
// the cursor stands after the banner.
#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <string_view>

#include "console.h"

using namespace std::string_view_literals;

namespace {

// Sets the character set of the display for one test and puts the one
// before back afterwards.
class InLocale {
  public:
    explicit InLocale(const char* name) : before_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_CTYPE, before_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string before_;
    bool ok_;
};

struct ShowCase {
    const char* locale;
    std::string_view text;
    int columns;
    std::string_view shown;
};

TEST(ShowForTerminal, PrintableByTheLocaleAndClippedToTheColumns) {
    const ShowCase cases[] = {
        {"C", "AREA.TAG", 79, "AREA.TAG"},
        {"C", "\x1b[2J\x1b[H", 79, "^[[2J^[[H"},       // clear screen, home
        {"C", "\x1b]2;title\x07", 79, "^[]2;title^G"}, // window title
        {"C", "a\tb\rc\nd", 79, "a^Ib^Mc^Jd"},         // a tab or line end moves too
        {"C", "\0\x1f\x7f"sv, 79, "^@^_^?"},           // C0 ends and DEL
        {"C",
         "\x9b"
         "2J",
         79, "M-^[2J"},                                     // the 8-bit CSI
        {"C", "\xc2\x9b", 79, "M-BM-^["},                   // the UTF-8 CSI, byte by byte
        {"C", "\xe9t\xe9 \xa0\xff", 79, "M-itM-i M- M-^?"}, // no byte from 0x80 up is shown
        {"C.UTF-8", "\xd0\x9d\xd0\xbe\xd0\xb2", 79, "\xd0\x9d\xd0\xbe\xd0\xb2"}, // Cyrillic
        {"C.UTF-8",
         "\xc2\x9b"
         "2J",
         79, "M-BM-^[2J"},                               // U+009B is a control
        {"C.UTF-8", "\x9b\xe9t\xe9", 79, "M-^[M-itM-i"}, // not UTF-8 at all
        {"C.UTF-8", "\xd0", 79, "M-P"},                  // cut short
        {"C.UTF-8", "\xe4\xb8\xad\xe6\x96\x87", 79, "\xe4\xb8\xad\xe6\x96\x87"}, // CJK
        // The C library calls these printable, but they reorder the text
        // after them or show nothing: each range's first and last.
        {"C.UTF-8",
         "\xe2\x80\xaa"
         "AB\xe2\x80\xae"
         "C",
         79, "M-bM-^@M-*ABM-bM-^@M-.C"}, // U+202A-202E, embeddings and overrides
        {"C.UTF-8",
         "\xe2\x81\xa6"
         "AB\xe2\x81\xa9"
         "C",
         79, "M-bM-^AM-&ABM-bM-^AM-)C"}, // U+2066-2069, isolates
        {"C.UTF-8",
         "\xe2\x80\x8b"
         "AB\xe2\x80\x8f"
         "C",
         79, "M-bM-^@M-^KABM-bM-^@M-^OC"},               // U+200B-200F
        {"C.UTF-8", "A\xe2\x81\xa0", 79, "AM-bM-^AM- "}, // U+2060
        {"C.UTF-8",
         "\xef\xbb\xbf"
         "A",
         79, "M-oM-;M-?A"},                                                      // U+FEFF
        {"C.UTF-8", "\xe2\x80\x90\xe2\x80\xaf", 79, "\xe2\x80\x90\xe2\x80\xaf"}, // beside them
        // One byte a character: the C1 range is box drawing in KOI8-R and
        // letters in CP1251, but an 8-bit terminal obeys it; Cyrillic stays.
        {"ru_RU.KOI8-R", "\xee\xcf\xd7\xcf\xd3\xd4\xc9", 79, "\xee\xcf\xd7\xcf\xd3\xd4\xc9"},
        {"ru_RU.KOI8-R",
         "\x80\x9b"
         "6n\x9f\xa0\xbf",
         79, "M-^@M-^[6nM-^_\xa0\xbf"},
        {"ru_RU.CP1251", "\xcd\xee\xe2\xee\xf1\xf2\xe8", 79, "\xcd\xee\xe2\xee\xf1\xf2\xe8"},
        {"ru_RU.CP1251",
         "\x9d"
         "2;OWNED\x9c\x80\xa8",
         79, "M-^]2;OWNEDM-^\\M-^@\xa8"},
        // Clipping: whole characters and whole notations, never a part.
        {"C", "ABCDEFGHIJ", 4, "ABCD"},
        {"C", "ABC\x1b[", 4, "ABC"},
        {"C", "AB\x9b", 5, "AB"},
        {"C", "ABCD", 0, ""},
        {"C", "ABCD", -3, ""},
        {"C.UTF-8", "\xe4\xb8\xad\xe6\x96\x87", 3, "\xe4\xb8\xad"},     // two columns each
        {"C.UTF-8", "\xd0\x9d\xd0\xbe\xd0\xb2", 2, "\xd0\x9d\xd0\xbe"}, // one each
        {"C.UTF-8", "e\xcc\x81xyz", 2, "e\xcc\x81x"},                   // combining: none
    };
    // A locale the machine lacks skips its rows alone, not the rest.
    std::set<std::string> missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.locale) + " " + std::string(c.text)) +
                     " in " + std::to_string(c.columns));
        InLocale locale(c.locale);
        if (!locale.ok()) {
            missing.insert(c.locale);
            continue;
        }
        std::string out = "kept:";
        show_for_terminal(c.text, c.columns, out);
        EXPECT_EQ(out, "kept:" + std::string(c.shown));
    }
    if (!missing.empty()) GTEST_SKIP() << "no locale " << *missing.begin();
}

struct CursorCase {
    std::string text;
    ScreenSize screen;
    int column, row;
};

TEST(CursorAfter, FollowsWrapsTabsAndScrolling) {
    const std::string line40(40, 'x'), line41(41, 'x'), line95(95, 'x');
    const std::string banner = "SQUISH.CFG to AREAS.BBS converter v.1.01 (Jan 1 2026 / 00:00:00)\n"
                               "\tnotice\n\tcontact\n\n";
    const CursorCase cases[] = {
        {"", {80, 24}, 1, 1},
        {banner, {80, 24}, 1, 5},
        {banner, {40, 24}, 1, 6},        // the first line takes two rows
        {banner, {20, 24}, 1, 8},        // and four
        {banner, {80, 5}, 1, 5},         // the status row is the last
        {banner, {80, 3}, 1, 3},         // the screen scrolled
        {line40 + "\n", {40, 24}, 1, 2}, // a full row ends without wrapping
        {line40, {40, 24}, 40, 1},       // the cursor waits in the last column
        {line41, {40, 24}, 2, 2},        // until the next character
        {line95 + "\nA", {40, 24}, 2, 4},
        {"\tA\t\t\t\t\t\tB", {40, 24}, 40, 1},                   // tabs stop at the last column
        {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", {5, 24}, 3, 2}, // no room for half a wide one
    };
    InLocale locale("C.UTF-8");
    if (!locale.ok()) GTEST_SKIP() << "no locale C.UTF-8";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " on " + std::to_string(c.screen.columns) +
                     "x" + std::to_string(c.screen.rows));
        int column = -7, row = -9;
        cursor_after(c.text, c.screen, column, row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

} // namespace
