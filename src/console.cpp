// The progress display, the same on every system: what is shown when, how
// much of it fits, how configuration bytes are made harmless on a terminal,
// and the log that progress text becomes when it is redirected.
#include "console.h"

#include <algorithm>
#include <chrono>

#include "console_system.h"
#include "text.h"

namespace {

constexpr size_t out_buffer_size = 64 * 1024;
constexpr int64_t refresh_interval_ns = 40'000'000; // 25 refreshes a second

// Due by the clock alone: however slowly the lines come, each shows once
// the interval has passed.
bool refresh_due(const Console& console) {
    return now_ns() - console.last_refresh_ns >= refresh_interval_ns;
}

// rebuild_if_resized: when the screen has a new size, clears it, writes the
// banner again and finds the status position anew; returns the size.  A
// terminal that rewraps its lines when its width changes (tmux, GNU screen,
// VTE, Konsole) moves the banner and the frame on it to rows of its own
// choosing, and a change of height may move where the status row belongs;
// clearing below the status row cannot mend either.
ScreenSize rebuild_if_resized(Console& console) {
    ScreenSize screen = screen_size(console);
    if (console.control_fd < 0 || screen == console.screen) return screen;
    clear_screen(console);
    if (console.err_is_terminal) message(console.banner);
    console.screen = screen;
    locate_status(console, console.banner, screen);
    return screen;
}

// Shows the newest progress text.  The size is asked at every refresh,
// which comes 25 times a second at most, so a window changed in size is
// followed without a signal handler that would interrupt the reads of the
// configuration.
void refresh(Console& console) {
    ScreenSize screen = rebuild_if_resized(console);
    bool line_end = console.latest_kind == LineKind::origin;
    console.shown.clear();
    if (console.control_fd >= 0) {
        // The last column stays empty: a character written there leaves
        // the terminal about to wrap, and whatever comes next would land on
        // the row below or scroll the screen.
        show_for_terminal(console.latest, screen.columns - console.status_column, console.shown);
        // On the bottom row a line end would scroll the banner away, and
        // the status row would no longer be where the text went.
        if (line_end && console.status_row < screen.rows) console.shown += '\n';
    } else {
        // Without cursor control each text shown is a line of its own, so
        // that tags never run together and a message never joins one.
        show_for_terminal(console.latest, screen.columns - 1, console.shown);
        console.shown += '\n';
    }
    draw_status(console, console.shown);
    console.last_refresh_ns = now_ns();
    console.has_pending = false;
}

// The display on a terminal.  The rate is bounded without cursor control as
// well: there each refresh is a line of its own, and a large configuration
// would otherwise fill the terminal with one line per area.
void display_progress(Console& console, LineKind kind, std::string_view text) {
    console.latest.assign(text);
    console.latest_kind = kind;
    if (console.last_refresh_ns != 0 && !refresh_due(console)) {
        console.has_pending = true;
        return;
    }
    refresh(console);
}

void flush_log(Console& console) {
    if (!console.out_buffer.empty() && !console.out_broken &&
        !write_text(standard_stream(1), console.out_buffer))
        console.out_broken = true;
    console.out_buffer.clear();
}

// Redirected, the progress text is a log, read by whoever gets a cron job's
// output or counts its lines: every text on a line of its own, in the
// configuration's bytes.  A standard output that fails is given up on, as
// it never changes the result of the run.
void log_progress(Console& console, std::string_view text) {
    if (console.out_broken) return;
    if (console.out_buffer.capacity() < out_buffer_size)
        console.out_buffer.reserve(out_buffer_size);
    if (console.out_buffer.size() + text.size() >= out_buffer_size) flush_log(console);
    console.out_buffer += text;
    console.out_buffer += '\n';
}

} // namespace

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void message(std::string_view text) {
    write_text(standard_stream(2), text);
}

void place_status(Console& console, std::string_view banner) {
    if (console.control_fd < 0) return;
    console.banner.assign(banner);
    console.screen = screen_size(console);
    locate_status(console, banner, console.screen);
}

void show_progress(Console& console, LineKind kind, std::string_view text) {
    // With standard output redirected there is nothing to draw: the screen
    // keeps the banner, and the status row is cleared once, for DONE!.
    if (console.out_is_terminal)
        display_progress(console, kind, text);
    else
        log_progress(console, text);
}

int show_pending(Console& console) {
    if (!console.has_pending) return -1;
    int64_t left_ns = console.last_refresh_ns + refresh_interval_ns - now_ns();
    if (left_ns > 0) return static_cast<int>((left_ns + 999'999) / 1'000'000);
    refresh(console);
    return -1;
}

void finish_progress(Console& console) {
    if (!console.out_is_terminal) {
        // Only the banner is on the screen, but what follows goes to the
        // status row, which a new size may have moved.
        rebuild_if_resized(console);
        flush_log(console);
        return;
    }
    // A new size since the last refresh would leave the text shown, and the
    // messages after it, on rows that the terminal has moved.
    if (console.has_pending || (console.control_fd >= 0 && screen_size(console) != console.screen))
        refresh(console);
}

void cursor_after(std::string_view text, ScreenSize screen, int& column, int& row) {
    int col = 0, r = 0; // 0-based
    bool wrap_next = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            col = 0;
            if (c == '\n') ++r;
            wrap_next = false;
            ++i;
        } else if (c == '\t') {
            col = std::min((col / 8 + 1) * 8, screen.columns - 1);
            ++i;
        } else {
            CharShape shape = next_char(text.substr(i));
            i += shape.length;
            int width = shape.width < 0 ? 1 : shape.width;
            if (width == 0) continue;
            if (wrap_next || col + width > screen.columns) {
                col = 0;
                ++r;
                wrap_next = false;
            }
            col += width;
            if (col >= screen.columns) {
                col = screen.columns - 1;
                wrap_next = true;
            }
        }
        r = std::min(r, screen.rows - 1);
    }
    column = col + 1;
    row = r + 1;
}

namespace {

// One byte in caret and M- notation.
void append_escaped(unsigned char c, std::string& out) {
    if (c >= 0x80) {
        out += "M-";
        c -= 0x80;
    }
    if (c < 0x20 || c == 0x7f) {
        out += '^';
        c ^= 0x40;
    }
    out += static_cast<char>(c);
}

// reorders_or_hides: whether the bytes of one character are the UTF-8 of a
// character that the C library and Windows call printable but that changes
// what a reader sees: the bidirectional embeddings, overrides and isolates
// (U+202A-202E, U+2066-2069), which make a terminal show the text after
// them in another order than its bytes, and the characters that show
// nothing (U+200B-200F, U+2060, U+FEFF).  Only a UTF-8 display reads these
// three bytes as one character, so the test needs no locale of its own.
// Example: "\xe2\x80\xae" (U+202E) is one; "\xe2\x80\x94" (U+2014) is not.
bool reorders_or_hides(std::string_view bytes) {
    auto bits = [&bytes](size_t i, unsigned mask) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) & mask);
    };
    if (bytes.size() != 3 || bits(0, 0xf0) != 0xe0 || !valid_utf8(bytes)) return false;
    unsigned c = bits(0, 0x0f) << 12 | bits(1, 0x3f) << 6 | bits(2, 0x3f);
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

} // namespace

void show_for_terminal(std::string_view text, int columns, std::string& out) {
    std::string escaped;
    for (size_t i = 0; i < text.size();) {
        CharShape shape = next_char(text.substr(i));
        std::string_view bytes = text.substr(i, shape.length);
        if (shape.width >= 0 && !reorders_or_hides(bytes)) {
            if (shape.width > columns) return;
            out += bytes;
            columns -= shape.width;
            i += shape.length;
            continue;
        }
        for (char c : bytes) {
            escaped.clear();
            append_escaped(static_cast<unsigned char>(c), escaped);
            if (static_cast<int>(escaped.size()) > columns) return;
            out += escaped;
            columns -= static_cast<int>(escaped.size());
        }
        i += shape.length;
    }
}
