// The text console: messages on standard error, and the one-line progress
// display that is rewritten in place on a terminal.
//
// Cursor control goes to whichever of standard output and standard error is
// a terminal, so the display works with standard output redirected.  When
// neither is, or TERM is unset or "dumb", no control sequence is written.
// Progress text shown on a terminal is clipped to the screen's width and
// shows only what the locale calls printable, so a configuration can neither
// wrap nor scroll the display, nor drive the terminal; redirected, it is
// passed as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "translate.h"

struct Console {
    int control_fd = -1;          // terminal for cursor sequences, or -1
    int status_column = 1;        // where the progress display is rewritten,
    int status_row = 5;           // 1-based; this is where the banner ends
    bool out_is_terminal = false; // progress text goes to a terminal
    bool err_is_terminal = false; // messages, the banner among them, too
    bool out_broken = false;      // standard output refused a write
    std::string out_buffer;       // progress text for a redirected output
    std::string shown;            // progress text made safe for the terminal
    std::string frame;            // one refresh, built for a single write
    std::string pending;          // the newest progress not yet shown
    LineKind pending_kind = LineKind::ignored;
    bool has_pending = false;
    int64_t last_refresh_ns = 0;
};

struct ScreenSize {
    int columns, rows;
};

// What text shows as, one character at a time: its length in bytes and the
// columns it takes, or a width below 0 when it is not printable.
struct CharShape {
    size_t length;
    int width;
};

// console_open: decides, from the standard streams and TERM, where cursor
// control and progress text go, and takes the character set of the display
// from the locale (LC_CTYPE) or, on Windows, the console's code page.
void console_open(Console& console);

// message: writes text to standard error at once.  Failures are ignored:
// there is nowhere left to report them.
void message(std::string_view text);

// clear_screen: clears the terminal and homes the cursor.
void clear_screen(Console& console);

// place_status: sets the status position to where the cursor stands after
// banner was written on the screen that clear_screen left.
void place_status(Console& console, std::string_view banner);

// move_and_clear: moves to the status position and clears from there to the
// end of the screen, at once.
void move_and_clear(Console& console);

// show_progress: shows text, the progress of a line of the given kind, at
// the status position as the progress display.  An origin's text is
// followed by a line end where the display allows.  On a terminal the
// display is refreshed at a bounded rate; the newest text always appears by
// finish_progress.  Redirected, every text is written.
void show_progress(Console& console, LineKind kind, std::string_view text);

// finish_progress: shows any refresh still waiting and writes out the
// redirected progress text.
void finish_progress(Console& console);

// cursor_after: where the cursor of a terminal of the given size stands,
// 1-based, after text is written from the top-left corner of a cleared
// screen.  A line end goes to column 1 of the next row (the terminal driver
// adds the carriage return), a tab to the next multiple of 8 but never past
// the last column; a character that fills the last column leaves the cursor
// there until the next one wraps; a row below the last scrolls the screen.
void cursor_after(std::string_view text, ScreenSize screen, int& column, int& row);

// show_for_terminal: appends to out as much of text as fits in columns
// (none when columns < 1), whole characters only.  A character the display
// calls printable (next_char) is copied; every byte of any other is shown in
// caret and M- notation, as cat -v does: "\x1b" gives "^[", "\x7f" "^?",
// "\xe9" "M-i" and "\x9b" "M-^[".
void show_for_terminal(std::string_view text, int columns, std::string& out);

// now_ns: a monotonic clock, in nanoseconds.
int64_t now_ns();

// The system's half: write_stream writes text to standard output (1) or
// standard error (2), setting *broken when it fails; draw_status moves to
// the status position, clears to the end of the screen and writes text
// there, as one piece where the system allows; screen_size gives the size of
// the terminal the display goes to, asked anew at each call so that a window
// changed in size is followed (80x24 when the system cannot tell); next_char
// gives the shape of the first character of text, which must not be empty.
void write_stream(int fd, std::string_view text, bool* broken);
void draw_status(Console& console, std::string_view text);
ScreenSize screen_size(const Console& console);
CharShape next_char(std::string_view text);
