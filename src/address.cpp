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
    // A hand loop: find_first_of would test each byte with a call of its own.
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
           text[end] != '\n')
        ++end;
    std::string_view rest = text.substr(0, end);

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

size_t node_list_prefix(const NetAddress& primary, std::string_view remainder, char* out) {
    if (remainder.empty()) return 0;
    NetAddress first = parse_address(remainder);
    char* at = out;
    // Eleven characters hold any 32-bit number, sign included.
    auto put = [&at](int32_t value) { at = std::to_chars(at, at + 11, value).ptr; };
    if (first.zone == -1 && primary.zone != -1) {
        put(primary.zone);
        *at++ = ':';
    }
    if (first.net == -1 && primary.net != -1) {
        put(primary.net);
        *at++ = '/';
    }
    if (first.node == -1 && primary.node != -1) put(primary.node);
    return static_cast<size_t>(at - out);
}

void qualify_node_list(const NetAddress& primary, std::string_view remainder, std::string& out) {
    char prefix[node_list_prefix_max];
    out.append(prefix, node_list_prefix(primary, remainder, prefix));
    out += remainder;
}
