// The console on Windows.  Cursor work goes through the console API, so no
// control sequence is ever written; a stream counts as a console when the
// console accepts it (GetConsoleMode), whatever TERM says.
//
// Standard output and standard error are written with WriteFile on their
// handles, not through the C runtime, so no text-mode translation takes
// place: the streams carry the same bytes as on other systems.
#include "console.h"

#include <chrono>
#include <windows.h>

namespace {

constexpr size_t out_buffer_size = 64 * 1024;
constexpr int64_t refresh_interval_ns = 40'000'000; // 25 refreshes a second
constexpr unsigned clock_every = 64;                // updates between clock reads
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

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

// Reading the clock costs more than a short line's translation, so it is
// read only every few updates.
bool refresh_due(Console& console) {
    if (++console.since_clock < clock_every) return false;
    console.since_clock = 0;
    return now_ns() - console.last_refresh_ns >= refresh_interval_ns;
}

void refresh(Console& console, int column, int row, std::string_view text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    position_and_clear(out, column, row);
    console.frame.clear();
    // The line end of an origin's progress is ours, not the configuration's.
    bool line_end = text.ends_with('\n');
    if (line_end) text.remove_suffix(1);
    sanitize_for_terminal(text, console.frame);
    if (line_end) console.frame += '\n';
    write_all(out, console.frame, nullptr);
    console.last_refresh_ns = now_ns();
    console.has_pending = false;
}

} // namespace

void console_open(Console& console) {
    bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
    console.out_is_terminal = out_console;
    if (out_console || err_console) console.control_fd = out_console ? 1 : 2;
    if (!out_console) console.out_buffer.reserve(out_buffer_size);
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

void show_progress(Console& console, int column, int row, std::string_view text) {
    if (!console.out_is_terminal) {
        if (!console.out_broken) {
            if (console.out_buffer.size() + text.size() > out_buffer_size) {
                write_all(GetStdHandle(STD_OUTPUT_HANDLE), console.out_buffer, &console.out_broken);
                console.out_buffer.clear();
            }
            console.out_buffer += text;
        }
        if (console.control_fd < 0) return;
        text = {};
    }
    // Without cursor control every text is part of what the user reads, so
    // only an in-place display may skip frames.
    if (console.control_fd >= 0 && console.last_refresh_ns != 0 && !refresh_due(console)) {
        console.pending.assign(text);
        console.has_pending = true;
        return;
    }
    if (console.out_is_terminal)
        refresh(console, column, row, text);
    else {
        move_and_clear(console, column, row);
        console.last_refresh_ns = now_ns();
        console.has_pending = false;
    }
}

void finish_progress(Console& console, int column, int row) {
    if (console.has_pending) {
        if (console.out_is_terminal)
            refresh(console, column, row, console.pending);
        else
            move_and_clear(console, column, row);
        console.has_pending = false;
    }
    if (!console.out_buffer.empty() && !console.out_broken)
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), console.out_buffer, &console.out_broken);
    console.out_buffer.clear();
}

// The console never sends a position report, but the parser is part of the
// console's interface and behaves the same everywhere.
bool parse_position_report(std::string_view answer, int& column, int& row) {
    // Each number: 1 to 5 digits, no sign, no leading zero, within 16 bits.
    auto number = [&answer](size_t& at, char end, int& value) {
        size_t start = at;
        long v = 0;
        while (at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && at - start < 5)
            v = v * 10 + (answer[at++] - '0');
        if (at == start || answer[start] == '0' || v > 32767) return false;
        if (at >= answer.size() || answer[at] != end) return false;
        ++at;
        value = static_cast<int>(v);
        return true;
    };
    if (!answer.starts_with("\x1b[")) return false;
    size_t at = 2;
    int r, c;
    if (!number(at, ';', r) || !number(at, 'R', c) || at != answer.size()) return false;
    row = r;
    column = c;
    return true;
}

// A console with virtual terminal processing turned on obeys escape
// sequences, so the configuration's bytes are made visible here too.
void sanitize_for_terminal(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += "M-^";
            out += static_cast<char>((static_cast<unsigned char>(text[i + 1]) - 0x80) ^ 0x40);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// The console's modes are never changed, so there is nothing to put back.
void restore_terminal_from_signal() {}
