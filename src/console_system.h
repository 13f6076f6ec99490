// The console's system half: what console.cpp needs of the system, given by
// console_posix.cpp or console_win32.cpp.  Only the console's own files
// include this header.
#pragma once

#include <cstddef>
#include <string_view>

#include "console.h"
#include "file.h"

// What text shows as, one character at a time: its length in bytes and the
// columns it takes, or a width below 0 when it is not printable.
struct CharShape {
    size_t length;
    int width;
};

// standard_stream: the open file of standard output (1) or standard error
// (2), as write_all takes it.
FileId standard_stream(int number);

// draw_status: moves to the status position, clears to the end of the
// screen and writes text there on standard output, as one piece where the
// system allows.
void draw_status(Console& console, std::string_view text);

// screen_size: the size of the terminal the display goes to, asked anew at
// each call so that a window changed in size is followed (80x24 when the
// system cannot tell).
ScreenSize screen_size(const Console& console);

// locate_status: sets the status position to where the cursor stands after
// banner was written from the top-left corner of a cleared screen of the
// given size.
void locate_status(Console& console, std::string_view banner, ScreenSize screen);

// next_char: the shape of the first character of text, which must not be
// empty.  Example: in the C locale "A" gives {1, 1}, "\x1b[" {1, -1}.
CharShape next_char(std::string_view text);
