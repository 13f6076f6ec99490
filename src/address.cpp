#include "address.h"

#include <charconv>
#include <limits>

#include "text.h"

int32_t read_decimal(std::string_view text) {
    size_t i = skip_whitespace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so
    // any number of digits clamps instead of overflowing.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= limit) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

NetAddress parse_address(std::string_view text) {
    NetAddress a;
    std::string_view rest = text.substr(0, text.find_first_of(" \t\r\n"));

    if (size_t dot = rest.rfind('.'); dot != std::string_view::npos) {
        a.point = read_decimal(rest.substr(dot + 1));
        rest = rest.substr(0, dot);
        if (rest.empty()) return a;
    }
    // A separator counts as a space, so a part left empty before it takes
    // the number after it (":100" is zone 100 and node 100).
    if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
        a.zone = read_decimal(rest.substr(0, colon));
        if (skip_whitespace(rest, 0) == colon) a.zone = read_decimal(rest.substr(colon + 1));
        rest = rest.substr(colon + 1);
    }
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
        a.net = read_decimal(rest.substr(0, slash));
        if (skip_whitespace(rest, 0) == slash) a.net = read_decimal(rest.substr(slash + 1));
        rest = rest.substr(slash + 1);
    }
    a.node = read_decimal(rest);
    return a;
}

static void append_decimal(std::string& out, int32_t value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void qualify_node_list(const NetAddress& primary, std::string_view remainder, std::string& out) {
    if (remainder.empty()) return;
    NetAddress first = parse_address(remainder);
    if (first.zone == -1 && primary.zone != -1) {
        append_decimal(out, primary.zone);
        out += ':';
    }
    if (first.net == -1 && primary.net != -1) {
        append_decimal(out, primary.net);
        out += '/';
    }
    if (first.node == -1 && primary.node != -1) append_decimal(out, primary.node);
    out += remainder;
}
