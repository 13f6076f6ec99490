// The console on Windows.  Cursor work goes through the console API, so no
// control sequence is ever written; a stream counts as a console when the
// console accepts it (GetConsoleMode), whatever TERM says.
//
// Standard output and standard error are written with WriteFile on their
// handles, not through the C runtime, so no text-mode translation takes
// place: the streams carry the same bytes as on other systems.
#include "console.h"

#include <windows.h>

namespace {

// Old consoles refuse a single write much larger than this.
constexpr DWORD write_chunk = 32 * 1024;

// Console::control_fd holds the number of the standard stream whose console
// takes the cursor work, as elsewhere; this gives its handle.
HANDLE handle_of(int fd) {
    return GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE h) {
    DWORD mode;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void write_all(HANDLE h, std::string_view text, bool* broken) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        if (broken && !text.empty()) *broken = true;
        return;
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD chunk = left > write_chunk ? write_chunk : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
            if (broken) *broken = true;
            return;
        }
        p += written;
        left -= written;
    }
}

// Moves the cursor to column and row of the visible window (1-based) and
// blanks the rest of that buffer line in the current colours.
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
    DWORD cells = static_cast<DWORD>(info.dwSize.X - at.X);
    DWORD done;
    FillConsoleOutputCharacterA(h, ' ', cells, at, &done);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, at, &done);
}

} // namespace

void write_stream(int fd, std::string_view text, bool* broken) {
    write_all(handle_of(fd), text, broken);
}

void draw_status(Console& console, int column, int row, std::string_view text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (console.control_fd >= 0) position_and_clear(out, column, row);
    write_all(out, text, nullptr);
}

void console_open(Console& console) {
    bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
    console.out_is_terminal = out_console;
    if (out_console || err_console) console.control_fd = out_console ? 1 : 2;
}

void message(std::string_view text) {
    write_all(GetStdHandle(STD_ERROR_HANDLE), text, nullptr);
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

void read_cursor(const Console& console, int& column, int& row) {
    if (console.control_fd < 0) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(console.control_fd), &info)) return;
    int c = info.dwCursorPosition.X - info.srWindow.Left + 1;
    int r = info.dwCursorPosition.Y - info.srWindow.Top + 1;
    // A cursor outside the window (scrolled away) has no place on the screen.
    if (c < 1 || r < 1) return;
    column = c;
    row = r;
}

void move_and_clear(Console& console, int column, int row) {
    if (console.control_fd >= 0) position_and_clear(handle_of(console.control_fd), column, row);
}

void restore_terminal_from_signal() {}
