// The console on a POSIX terminal, driven by ANSI/VT control sequences.
//
// Nothing is ever asked of the terminal: the status position is worked out
// from the banner and the screen's size, so no reply can arrive late and be
// read by the next program, and the terminal's modes are never changed.
#include "console.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_system.h"

namespace {

void append_number(std::string& out, int value) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Clearing to the end of the screen, not just of the line, also removes a
// tail that a terminal which rewraps its lines on a resize (tmux, VTE) made
// of an earlier frame; nothing below the status row is anyone else's.
void append_move_and_clear(std::string& out, int column, int row) {
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += "H\x1b[J";
}

} // namespace

FileId standard_stream(int number) {
    return number;
}

void draw_status(Console& console, std::string_view text) {
    console.frame.clear();
    if (console.control_fd >= 0)
        append_move_and_clear(console.frame, console.status_column, console.status_row);
    console.frame += text;
    write_all(STDOUT_FILENO, console.frame);
}

ScreenSize screen_size(const Console& console) {
    int fd = console.control_fd >= 0 ? console.control_fd : STDOUT_FILENO;
    struct winsize size = {};
    // A serial line or a terminal that never said gives zeros.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {80, 24};
    return {size.ws_col, size.ws_row};
}

CharShape next_char(std::string_view text) {
    // An 8-bit terminal acts on the C1 controls before its character set
    // has a say, so KOI8-R's box drawings and CP1251's letters in that range
    // are never shown: their bytes would clear the screen or set the title.
    // In a multibyte locale such bytes are parts of characters, and the
    // character decides.
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (MB_CUR_MAX == 1 && lead >= 0x80 && lead <= 0x9f) return {1, -1};
    // Each character on its own, with a fresh state: an invalid byte must
    // not change how the bytes after it are read.
    std::mbstate_t state = {};
    wchar_t wide;
    size_t length = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (length == 0) return {1, -1};          // NUL
    if (length > text.size()) return {1, -1}; // invalid or cut short
    if (!std::iswprint(static_cast<wint_t>(wide))) return {length, -1};
    int width = wcwidth(wide);
    return {length, width < 0 ? -1 : width};
}

void console_open(Console& console) {
    bool out_tty = isatty(STDOUT_FILENO);
    bool err_tty = isatty(STDERR_FILENO);
    // The user's character set decides what the terminal can show.  Only the
    // display depends on it, the conversion handles bytes, and without a
    // terminal the locale's files are not worth loading.
    if (out_tty || err_tty) std::setlocale(LC_CTYPE, "");
    const char* term = getenv("TERM");
    bool capable = term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
    console.out_is_terminal = out_tty;
    console.err_is_terminal = err_tty;
    if (capable && (out_tty || err_tty))
        console.control_fd = out_tty ? STDOUT_FILENO : STDERR_FILENO;
}

void clear_screen(Console& console) {
    if (console.control_fd >= 0) write_all(console.control_fd, "\x1b[H\x1b[2J");
}

void locate_status(Console& console, std::string_view banner, ScreenSize screen) {
    // With standard error redirected the banner is not on the screen, which
    // is still as clear_screen left it.
    if (!console.err_is_terminal) banner = {};
    cursor_after(banner, screen, console.status_column, console.status_row);
}

void move_and_clear(Console& console) {
    if (console.control_fd < 0) return;
    console.frame.clear();
    append_move_and_clear(console.frame, console.status_column, console.status_row);
    write_all(console.control_fd, console.frame);
}
