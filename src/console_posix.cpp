// The console on a POSIX terminal, driven by ANSI/VT control sequences.
#include "console.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "output.h"
#include "signals.h"

namespace {

constexpr int query_timeout_ms = 250;

// The terminal modes in force before the cursor query, for the signal
// handler.  Set only while the query has the terminal in raw mode.
struct termios saved_modes;
volatile sig_atomic_t saved_fd = -1;

void append_number(std::string& out, int value) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_move_and_clear(std::string& out, int column, int row) {
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += "H\x1b[K";
}

// The signals whose handler puts the terminal back, and, during the query,
// a stop too: it would leave the terminal silent and raw at the shell
// prompt, so a stop asked for then waits until the query is over.
const sigset_t cleanup_set = cleanup_signal_set();
const sigset_t query_set = cleanup_signal_set(SIGTSTP);

// Whether the terminal of control_fd is the one /dev/tty asks (the
// controlling terminal) and this process may use it now.  A background job
// that asked would be stopped for reading, and its answer would land in the
// shell's input.
bool may_query(int control_fd) {
    return tcgetpgrp(control_fd) == getpgrp();
}

// Sends the position query and collects the answer up to its final 'R',
// waiting no longer than the timeout in all.
std::string ask_position(int fd) {
    std::string answer;
    write_all(fd, "\x1b[6n");
    int64_t deadline = now_ns() + int64_t{query_timeout_ms} * 1'000'000;
    while (answer.size() < 32 && (answer.empty() || answer.back() != 'R')) {
        int64_t left_ms = (deadline - now_ns()) / 1'000'000;
        if (left_ms <= 0) break;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left_ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer += c;
    }
    return answer;
}

} // namespace

void write_stream(int fd, std::string_view text, bool* broken) {
    if (!write_all(fd, text) && broken) *broken = true;
}

void draw_status(Console& console, std::string_view text) {
    console.frame.clear();
    if (console.control_fd >= 0)
        append_move_and_clear(console.frame, console.status_column, console.status_row);
    console.frame += text;
    write_all(STDOUT_FILENO, console.frame);
}

void console_open(Console& console) {
    bool out_tty = isatty(STDOUT_FILENO);
    bool err_tty = isatty(STDERR_FILENO);
    const char* term = getenv("TERM");
    bool capable = term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
    console.out_is_terminal = out_tty;
    if (capable && (out_tty || err_tty))
        console.control_fd = out_tty ? STDOUT_FILENO : STDERR_FILENO;
}

void message(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

void clear_screen(Console& console) {
    if (console.control_fd >= 0) write_all(console.control_fd, "\x1b[H\x1b[2J");
}

void read_cursor(Console& console) {
    if (console.control_fd < 0) return;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct termios modes;
    if (!may_query(console.control_fd) || tcgetattr(fd, &modes) != 0) {
        ::close(fd);
        return;
    }
    struct termios raw = modes;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;

    // The handler must never see half-saved modes, so they are published
    // with the signals held off.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &query_set, &before);
    saved_modes = modes;
    saved_fd = fd;
    sigprocmask(SIG_UNBLOCK, &cleanup_set, nullptr);

    std::string answer;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) answer = ask_position(fd);

    sigprocmask(SIG_BLOCK, &cleanup_set, nullptr);
    tcsetattr(fd, TCSANOW, &modes);
    saved_fd = -1;
    ::close(fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    parse_position_report(answer, console.status_column, console.status_row);
}

void move_and_clear(Console& console) {
    if (console.control_fd < 0) return;
    console.frame.clear();
    append_move_and_clear(console.frame, console.status_column, console.status_row);
    write_all(console.control_fd, console.frame);
}

void restore_terminal_from_signal() {
    int fd = saved_fd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_modes);
}
