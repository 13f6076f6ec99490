// The console on Windows.  Cursor work goes through the console API, so no
// control sequence is ever written; a stream counts as a console when the
// console accepts it (GetConsoleMode), whatever TERM says.
//
// Standard output and standard error are written with WriteFile on their
// handles, not through the C runtime, so no text-mode translation takes
// place: the streams carry the same bytes as on other systems.
#include "console.h"

#include <windows.h>

#include "console_system.h"

namespace {

// Console::control_fd holds the number of the standard stream whose console
// takes the cursor work, as elsewhere; this gives its handle.
HANDLE handle_of(int fd) {
    return GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE h) {
    DWORD mode;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// The console's output code page: the bytes written are shown as its
// characters, so it decides what is printable.
UINT code_page = 0;

// The length of the character that starts with lead in the code page.
size_t char_length(unsigned char lead) {
    if (code_page == CP_UTF8) {
        if (lead >= 0xc2 && lead <= 0xdf) return 2;
        if (lead >= 0xe0 && lead <= 0xef) return 3;
        if (lead >= 0xf0 && lead <= 0xf4) return 4;
        return 1;
    }
    return IsDBCSLeadByteEx(code_page, lead) ? 2 : 1;
}

// Whether the console gives the character two cells: the double-byte
// characters of an East Asian code page, and the main wide ranges of
// Unicode (Hangul Jamo, CJK, Hangul, full-width forms) in UTF-8.
bool is_wide(const wchar_t* wide, int units, size_t length) {
    if (code_page != CP_UTF8) return length == 2;
    if (units == 2) return wide[0] >= 0xd840 && wide[0] <= 0xd8bf; // U+20000-3FFFF
    wchar_t c = wide[0];
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
           (c >= 0xffe0 && c <= 0xffe6);
}

// Moves the cursor to column and row of the visible window (1-based) and
// blanks the rest of the window from there in the current colours.
void position_and_clear(HANDLE h, int column, int row) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    // A position the buffer does not have would make the move fail and the
    // text land wherever the cursor happens to be.
    auto clamp = [](long value, long low, long high) {
        return value < low ? low : value > high ? high : value;
    };
    COORD at;
    at.X = static_cast<SHORT>(clamp(info.srWindow.Left + long{column} - 1, 0, info.dwSize.X - 1));
    at.Y = static_cast<SHORT>(clamp(info.srWindow.Top + long{row} - 1, 0, info.dwSize.Y - 1));
    if (!SetConsoleCursorPosition(h, at)) return;
    // A console that rewraps its lines on a resize may have pushed part of
    // an earlier frame onto the rows below.
    long rows_below = info.srWindow.Bottom > at.Y ? info.srWindow.Bottom - at.Y : 0;
    DWORD cells = static_cast<DWORD>(info.dwSize.X - at.X + rows_below * info.dwSize.X);
    DWORD done;
    FillConsoleOutputCharacterA(h, ' ', cells, at, &done);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, at, &done);
}

} // namespace

FileId standard_stream(int number) {
    return reinterpret_cast<FileId>(handle_of(number));
}

void draw_status(Console& console, std::string_view text) {
    if (console.control_fd >= 0)
        position_and_clear(handle_of(1), console.status_column, console.status_row);
    write_all(standard_stream(1), text);
}

ScreenSize screen_size(const Console& console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console.control_fd < 0 && !console.out_is_terminal) return {80, 24};
    HANDLE h = handle_of(console.control_fd >= 0 ? console.control_fd : 1);
    if (!GetConsoleScreenBufferInfo(h, &info) || info.dwSize.X < 1) return {80, 24};
    // The buffer's width is where a line wraps; the window's height is what
    // is on the screen.
    return {info.dwSize.X, info.srWindow.Bottom - info.srWindow.Top + 1};
}

CharShape next_char(std::string_view text) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, lead < 0x20 || lead == 0x7f ? -1 : 1};
    size_t length = char_length(lead);
    if (length > text.size()) return {1, -1};
    wchar_t wide[2];
    int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(length), wide, 2);
    if (units <= 0) return {1, -1};
    WORD types[2];
    if (!GetStringTypeW(CT_CTYPE1, wide, units, types)) return {length, -1};
    for (int i = 0; i < units; ++i)
        if ((types[i] & C1_CNTRL) || !(types[i] & C1_DEFINED)) return {length, -1};
    return {length, is_wide(wide, units, length) ? 2 : 1};
}

void console_open(Console& console) {
    code_page = GetConsoleOutputCP();
    bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
    console.out_is_terminal = out_console;
    console.err_is_terminal = err_console;
    if (out_console || err_console) console.control_fd = out_console ? 1 : 2;
}

void clear_screen(Console& console) {
    if (console.control_fd < 0) return;
    HANDLE h = handle_of(console.control_fd);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    // Only the visible window, as a terminal clears its screen: what scrolled
    // off above stays for the operator to scroll back to.
    const SMALL_RECT& w = info.srWindow;
    DWORD width = static_cast<DWORD>(w.Right - w.Left + 1);
    for (SHORT y = w.Top; y <= w.Bottom; ++y) {
        COORD at = {w.Left, y};
        DWORD done;
        FillConsoleOutputCharacterA(h, ' ', width, at, &done);
        FillConsoleOutputAttribute(h, info.wAttributes, width, at, &done);
    }
    SetConsoleCursorPosition(h, COORD{w.Left, w.Top});
}

// The console tells where the banner left the cursor at once, without a
// reply to wait for, so it is asked.
void locate_status(Console& console, std::string_view, ScreenSize) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(console.control_fd), &info)) return;
    int c = info.dwCursorPosition.X - info.srWindow.Left + 1;
    int r = info.dwCursorPosition.Y - info.srWindow.Top + 1;
    // A cursor outside the window (scrolled away) has no place on the screen.
    if (c < 1 || r < 1) return;
    console.status_column = c;
    console.status_row = r;
}

void move_and_clear(Console& console) {
    if (console.control_fd >= 0)
        position_and_clear(handle_of(console.control_fd), console.status_column,
                           console.status_row);
}
