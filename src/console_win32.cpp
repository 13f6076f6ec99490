// The console on Windows.  Cursor work goes through the console API, so no
// control sequence is ever written; a stream counts as a console when the
// console accepts it (GetConsoleMode), whatever TERM says.
//
// Standard output and standard error are written with WriteFile on their
// handles, not through the C runtime, so no text-mode translation takes
// place: the streams carry the same bytes as on other systems.
#include "console.h"
#include "output.h"

#include <windows.h>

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

// The standard stream fd (1 or 2) as the file write_all takes.
intptr_t file_of(int fd) {
    return reinterpret_cast<intptr_t>(handle_of(fd));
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
    if (!write_all(file_of(fd), text) && broken) *broken = true;
}

void draw_status(Console& console, std::string_view text) {
    if (console.control_fd >= 0)
        position_and_clear(handle_of(1), console.status_column, console.status_row);
    write_all(file_of(1), text);
}

void console_open(Console& console) {
    bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
    console.out_is_terminal = out_console;
    if (out_console || err_console) console.control_fd = out_console ? 1 : 2;
}

void message(std::string_view text) {
    write_all(file_of(2), text);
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

void read_cursor(Console& console) {
    if (console.control_fd < 0) return;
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

void restore_terminal_from_signal() {}
