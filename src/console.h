// The text console: messages on standard error, and the one-line progress
// display that is rewritten in place on a terminal.
//
// Cursor control goes to whichever of standard output and standard error is
// a terminal, so the display works with standard output redirected.  When
// neither is, or TERM is unset or "dumb", no control sequence is written.
// Progress text shown on a terminal is clipped to the screen's width and
// shows only what the locale calls printable, less the characters that
// reorder or hide text, so a configuration can neither wrap nor scroll the
// display, nor drive the terminal, nor show a name other than its bytes.  Redirected, the
// progress text is a log: the configuration's bytes, one text a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "translate.h"

struct ScreenSize {
    int columns, rows;
    bool operator==(const ScreenSize&) const = default;
};

struct Console {
    int control_fd = -1;          // terminal for cursor sequences, or -1
    int status_column = 1;        // where the progress display is rewritten,
    int status_row = 5;           // 1-based; this is where the banner ends
    bool out_is_terminal = false; // progress text goes to a terminal
    bool err_is_terminal = false; // messages, the banner among them, too
    bool out_broken = false;      // standard output refused a write
    std::string banner;           // written again when the screen changes size
    ScreenSize screen = {0, 0};   // the size the status position was found for
    std::string out_buffer;       // progress text for a redirected output
    std::string shown;            // progress text made safe for the terminal
    std::string frame;            // one refresh, built for a single write
    std::string latest;           // the newest progress text, shown or not
    LineKind latest_kind = LineKind::ignored;
    bool has_pending = false; // latest is not on the screen yet
    int64_t last_refresh_ns = 0;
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
// banner was written on the screen that clear_screen left, and keeps the
// banner and the screen's size: when a later refresh finds the size changed,
// the screen is cleared, the banner written again and the position found
// anew, since a terminal that rewraps its lines would otherwise leave parts
// of old frames where the banner and the display stand.
void place_status(Console& console, std::string_view banner);

// move_and_clear: moves to the status position and clears from there to the
// end of the screen, at once.
void move_and_clear(Console& console);

// show_progress: shows text, the progress of a line of the given kind.
// On a terminal it is the progress display at the status position, with a
// line end after an origin's text where the display allows, refreshed at a
// bounded rate; the newest text always appears by finish_progress, or
// earlier by show_pending.  Redirected, every text is written as a line.
void show_progress(Console& console, LineKind kind, std::string_view text);

// show_pending: for a run that waits for more input, so that the screen
// shows what is being read through the wait.  Shows the newest progress
// text if the rate bound held it back and its refresh is due, and returns
// -1; or returns the milliseconds until it is due.  Example: 40 ms after a
// refresh, with a text held back since, it shows the text and gives -1.
int show_pending(Console& console);

// finish_progress: shows any refresh still waiting, follows a change of the
// screen's size, and writes out the redirected progress text.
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
// calls printable is copied; every byte of any other is shown in caret and
// M- notation, as cat -v does: "\x1b" gives "^[", "\x7f" "^?", "\xe9" "M-i"
// and "\x9b" "M-^[".  In UTF-8 the bidirectional controls (U+202A-202E,
// U+2066-2069) and the invisible characters (U+200B-200F, U+2060, U+FEFF)
// count as not printable, whatever the locale says: "\xe2\x80\xae" gives
// "M-bM-^@M-.".  On POSIX, where the locale has one byte per character
// (KOI8-R, CP1251), the bytes 0x80-0x9F are never printable: an 8-bit
// terminal takes them as controls (0x9B as CSI) whatever character set it
// shows.  A Windows console reads bytes through its code page first, and
// only what comes out as a control there is one.
void show_for_terminal(std::string_view text, int columns, std::string& out);

// now_ns: a monotonic clock, in nanoseconds.
int64_t now_ns();
