#include "console.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t out_buffer_size = 64 * 1024;
constexpr int64_t refresh_interval_ns = 40'000'000; // 25 refreshes a second
constexpr unsigned clock_every = 64;                // updates between clock reads
constexpr int query_timeout_ms = 250;

// The terminal modes in force before the cursor query, for the signal
// handler.  Set only while the query has the terminal in raw mode.
struct termios saved_modes;
volatile sig_atomic_t saved_fd = -1;

void write_all(int fd, std::string_view text, bool* broken) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (broken) *broken = true;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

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

sigset_t signal_set(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    return set;
}

// The signals whose handler puts the terminal back.
const sigset_t cleanup_signals = signal_set({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
// A stop would leave the terminal silent and raw at the shell prompt, so a
// stop asked for during the query waits until it is over.
const sigset_t query_signals = signal_set({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP});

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
    write_all(fd, "\x1b[6n", nullptr);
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

// Reading the clock costs more than a short line's translation, so it is
// read only every few updates.
bool refresh_due(Console& console) {
    if (++console.since_clock < clock_every) return false;
    console.since_clock = 0;
    return now_ns() - console.last_refresh_ns >= refresh_interval_ns;
}

void refresh(Console& console, int column, int row, std::string_view text) {
    console.frame.clear();
    if (console.control_fd >= 0) append_move_and_clear(console.frame, column, row);
    // The line end of an origin's progress is ours, not the configuration's.
    bool line_end = text.ends_with('\n');
    if (line_end) text.remove_suffix(1);
    sanitize_for_terminal(text, console.frame);
    if (line_end) console.frame += '\n';
    write_all(STDOUT_FILENO, console.frame, nullptr);
    console.last_refresh_ns = now_ns();
    console.has_pending = false;
}

} // namespace

void console_open(Console& console) {
    bool out_tty = isatty(STDOUT_FILENO);
    bool err_tty = isatty(STDERR_FILENO);
    const char* term = getenv("TERM");
    bool capable = term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
    console.out_is_terminal = out_tty;
    if (capable && (out_tty || err_tty))
        console.control_fd = out_tty ? STDOUT_FILENO : STDERR_FILENO;
    if (!out_tty) console.out_buffer.reserve(out_buffer_size);
}

void message(std::string_view text) {
    write_all(STDERR_FILENO, text, nullptr);
}

void clear_screen(Console& console) {
    if (console.control_fd >= 0) write_all(console.control_fd, "\x1b[H\x1b[2J", nullptr);
}

void read_cursor(const Console& console, int& column, int& row) {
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
    sigprocmask(SIG_BLOCK, &query_signals, &before);
    saved_modes = modes;
    saved_fd = fd;
    sigprocmask(SIG_UNBLOCK, &cleanup_signals, nullptr);

    std::string answer;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) answer = ask_position(fd);

    sigprocmask(SIG_BLOCK, &cleanup_signals, nullptr);
    tcsetattr(fd, TCSANOW, &modes);
    saved_fd = -1;
    ::close(fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    parse_position_report(answer, column, row);
}

void move_and_clear(Console& console, int column, int row) {
    if (console.control_fd < 0) return;
    console.frame.clear();
    append_move_and_clear(console.frame, column, row);
    write_all(console.control_fd, console.frame, nullptr);
}

void show_progress(Console& console, int column, int row, std::string_view text) {
    if (!console.out_is_terminal) {
        if (!console.out_broken) {
            if (console.out_buffer.size() + text.size() > out_buffer_size) {
                write_all(STDOUT_FILENO, console.out_buffer, &console.out_broken);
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
        write_all(STDOUT_FILENO, console.out_buffer, &console.out_broken);
    console.out_buffer.clear();
}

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

void restore_terminal_from_signal() {
    int fd = saved_fd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_modes);
}
