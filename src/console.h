// The text console: messages on standard error, and the one-line progress
// display that is rewritten in place on a terminal.
//
// Cursor control goes to whichever of standard output and standard error is
// a terminal, so the display works with standard output redirected.  When
// neither is, or TERM is unset or "dumb", no control sequence is written.
// Progress text shown on a terminal has its control bytes made visible, so a
// configuration cannot drive the terminal; redirected, it is passed as is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Console {
    int control_fd = -1;          // terminal for cursor sequences, or -1
    int status_column = 1;        // where the progress display is rewritten,
    int status_row = 5;           // 1-based; this is where the banner ends
    bool out_is_terminal = false; // progress text goes to a terminal
    bool out_broken = false;      // standard output refused a write
    std::string out_buffer;       // progress text for a redirected output
    std::string shown;            // progress text made safe for the terminal
    std::string frame;            // one refresh, built for a single write
    std::string pending;          // the newest progress not yet shown
    bool has_pending = false;
    int64_t last_refresh_ns = 0;
};

// console_open: decides, from the standard streams and TERM, where cursor
// control and progress text go.
void console_open(Console& console);

// message: writes text to standard error at once.  Failures are ignored:
// there is nowhere left to report them.
void message(std::string_view text);

// clear_screen: clears the terminal and homes the cursor.
void clear_screen(Console& console);

// read_cursor: sets the status position (1-based) from the terminal's
// position report, with the terminal in non-canonical, no-echo mode only while it
// waits.  They are left as given when there is no terminal, when the process
// is not in the terminal's foreground (a background job), or when no valid
// answer comes within about a quarter of a second.
void read_cursor(Console& console);

// move_and_clear: moves to the status position and clears to the end of
// that line, at once.
void move_and_clear(Console& console);

// show_progress: shows text at the status position as the progress display.  On
// a terminal the display is refreshed at a bounded rate; the newest text
// always appears by finish_progress.  Redirected, every text is written.
void show_progress(Console& console, std::string_view text);

// finish_progress: shows any refresh still waiting and writes out the
// redirected progress text.
void finish_progress(Console& console);

// parse_position_report: reads a cursor position report, exactly
// "ESC [ row ; column R" with both numbers from 1 to 32767, into column and
// row.  Anything else gives false and leaves them as they were.
bool parse_position_report(std::string_view answer, int& column, int& row);

// sanitize_for_terminal: appends text to out with C0 controls and DEL in
// caret notation ("\x1b" gives "^[") and the UTF-8 form of a C1 control as
// "M-" and its caret form ("\xc2\x9b" gives "M-^[").  Other bytes, 128-255
// included, are copied.
void sanitize_for_terminal(std::string_view text, std::string& out);

// now_ns: a monotonic clock, in nanoseconds.
int64_t now_ns();

// The system's half: write_stream writes text to standard output (1) or
// standard error (2), setting *broken when it fails; draw_status moves to
// the status position, clears to the end of the line and writes text there,
// as one piece where the system allows.
void write_stream(int fd, std::string_view text, bool* broken);
void draw_status(Console& console, std::string_view text);

// restore_terminal_from_signal: puts back the terminal modes that the cursor
// query changed, if it is under way.  Async-signal-safe.
void restore_terminal_from_signal();
