// Reading network addresses: the primary address of an area as the -p option
// gives it, and the words of a node list as the readers of AREAS.BBS take them.
#include "address.h"

#include <charconv>
#include <limits>

#include "text.h"

namespace {

// read_decimal: skips leading whitespace (bytes 9-13 and 32), takes one
// optional sign, then decimal digits up to the first non-digit.  No digits
// give 0; a value beyond the 32-bit range is clamped to INT32_MIN or
// INT32_MAX, which is what strtol gives held to 32 bits (strtol itself clamps
// to long).  Example: " -12x" gives -12, "" gives 0.
int32_t read_decimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    // Most numbers start at once; only the others need the blanks and the
    // sign looked at.
    if (i < text.size() && (text[0] < '0' || text[0] > '9')) {
        i = skip_whitespace(text, 0);
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so
    // any number of digits clamps instead of overflowing.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) break;
        if (value <= limit) value = value * 10 + digit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Whether c ends the text of an address: a space, tab, CR or LF.  Most bytes
// of an address are digits, which the first test lets through at once.
constexpr bool ends_address(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (is_blank(c) || c == '\r' || c == '\n');
}

// read_part: the number of the part that the separator at separator ends:
// the text before it, or, when that holds only whitespace, the text after
// it, as if the separator were one more blank before that number.
// Example: ("9:99", 1) gives 9; (":100", 0) gives 100.
int32_t read_part(std::string_view text, size_t separator) {
    std::string_view before = text.substr(0, separator);
    bool blank = skip_whitespace(before, 0) == before.size();
    return read_decimal(blank ? text.substr(separator + 1) : before);
}

// complete_first_address: appends to out the zone, net and node that the
// first address of remainder lacks and primary has, so that they and the
// remainder read together as the address in full.  A remainder that is
// empty, or starts with ";" and so is only a comment, gets nothing.
// Example: primary 9:99/20, remainder "30 31" appends "9:99/".
void complete_first_address(const NetAddress& primary, std::string_view remainder,
                            std::string& out) {
    // A comment in place of the list must not gain a downlink: the readers
    // of AREAS.BBS would take "2:5020/" for one.
    if (remainder.empty() || remainder[0] == ';') return;
    NetAddress first = parse_address(remainder);
    auto put = [&out](int32_t value) {
        char digits[11]; // any 32-bit number, sign included
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    if (first.zone == -1 && primary.zone != -1) {
        put(primary.zone);
        out += ':';
    }
    if (first.net == -1 && primary.net != -1) {
        put(primary.net);
        out += '/';
    }
    if (first.node == -1 && primary.node != -1) put(primary.node);
}

} // namespace

NetAddress parse_address(std::string_view text) {
    NetAddress a;
    size_t end = 0;
    while (end < text.size() && !ends_address(text[end])) ++end;
    std::string_view rest = text.substr(0, end);
    // The last "." starts the point, and the parts before it are read
    // without it, so a ":" or "/" after it counts for nothing.
    size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos) {
        a.point = read_decimal(rest.substr(dot + 1));
        if (dot == 0) return a;
        rest = rest.substr(0, dot);
    }
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        a.zone = read_part(rest, colon);
        rest.remove_prefix(colon + 1);
    }
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        a.net = read_part(rest, slash);
        rest.remove_prefix(slash + 1);
    }
    a.node = read_decimal(rest);
    return a;
}

void qualify_node_list(const NetAddress& primary, std::string_view remainder, std::string& out) {
    complete_first_address(primary, remainder, out);
    out += remainder;
}

NodeWord read_node_word(std::string_view word) {
    size_t at = 0;
    auto digits = [&]() {
        size_t from = at;
        while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
        return word.substr(from, at - from);
    };
    auto next_is = [&](char c) {
        if (at >= word.size() || word[at] != c) return false;
        ++at;
        return true;
    };
    NodeWord w;
    std::string_view number = next_is('.') ? std::string_view() : digits();
    if (at == 1 && word[0] == '.') {
        w.point = digits();
    } else if (!number.empty()) {
        if (next_is(':')) {
            w.zone = number;
            number = digits();
        }
        if (!number.empty() && next_is('/')) {
            w.net = number;
            number = digits();
        }
        w.node = number;
        if (!w.node.empty() && next_is('.')) {
            w.point = digits();
            if (w.point.empty()) w.node = {};
        }
    }
    if (at != word.size() || (w.node.empty() && w.point.empty())) return {};
    w.address = true;
    return w;
}

void follow_node_word(NodeContext& context, const NodeWord& word) {
    if (!word.address) {
        context.zone.lost = context.net.lost = context.node.lost = true;
        return;
    }
    auto set = [](NodePart& part, std::string_view digits) {
        if (!digits.empty()) part = {digits, false};
    };
    set(context.zone, word.zone);
    set(context.net, word.net);
    set(context.node, word.node);
}

bool complete_node_word(const NodeContext& context, const NodeWord& word, NodeWord& full) {
    if (!word.address) return false;
    full = word;
    auto take = [](std::string_view& digits, const NodePart& part) {
        if (!digits.empty()) return true;
        digits = part.digits;
        return !part.lost;
    };
    return take(full.zone, context.zone) && take(full.net, context.net) &&
           take(full.node, context.node);
}

void append_node_word(const NodeWord& word, std::string& out) {
    if (!word.zone.empty()) (out += word.zone) += ':';
    if (!word.net.empty()) (out += word.net) += '/';
    out += word.node;
    if (!word.point.empty()) (out += '.') += word.point;
}

size_t node_word_size(const NodeWord& word) {
    return (word.zone.empty() ? 0 : word.zone.size() + 1) +
           (word.net.empty() ? 0 : word.net.size() + 1) + word.node.size() +
           (word.point.empty() ? 0 : word.point.size() + 1);
}
