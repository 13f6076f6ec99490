// The progress display, the same on every system: what is shown when, and
// how configuration bytes are made harmless on a terminal.
#include "console.h"

#include <chrono>

namespace {

constexpr size_t out_buffer_size = 64 * 1024;
constexpr int64_t refresh_interval_ns = 40'000'000; // 25 refreshes a second

// Due by the clock alone: however slowly the lines come, each shows once
// the interval has passed.
bool refresh_due(const Console& console) {
    return now_ns() - console.last_refresh_ns >= refresh_interval_ns;
}

void refresh(Console& console, std::string_view text) {
    // The line end of an origin's progress is ours, not the configuration's.
    bool line_end = text.ends_with('\n');
    if (line_end) text.remove_suffix(1);
    console.shown.clear();
    sanitize_for_terminal(text, console.shown);
    if (line_end) console.shown += '\n';
    draw_status(console, console.shown);
    console.last_refresh_ns = now_ns();
    console.has_pending = false;
}

} // namespace

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void show_progress(Console& console, std::string_view text) {
    if (!console.out_is_terminal) {
        if (!console.out_broken) {
            if (console.out_buffer.capacity() < out_buffer_size)
                console.out_buffer.reserve(out_buffer_size);
            if (console.out_buffer.size() + text.size() > out_buffer_size) {
                write_stream(1, console.out_buffer, &console.out_broken);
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
        refresh(console, text);
    else {
        move_and_clear(console);
        console.last_refresh_ns = now_ns();
        console.has_pending = false;
    }
}

void finish_progress(Console& console) {
    if (console.has_pending) {
        if (console.out_is_terminal)
            refresh(console, console.pending);
        else
            move_and_clear(console);
        console.has_pending = false;
    }
    if (!console.out_buffer.empty() && !console.out_broken)
        write_stream(1, console.out_buffer, &console.out_broken);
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
