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

constexpr size_t none = std::string_view::npos;

// Whether text holds nothing but whitespace, so that a number read from it
// would be the one after the separator that follows.
bool blank(std::string_view text) {
    return skip_whitespace(text, 0) == text.size();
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
    // One pass finds the separators that count: the last ".", the first ":",
    // and the first "/" after that ":" (or the first of all, for an address
    // whose ":" stands after its last "." and so is cut away with the point).
    size_t end = 0, dot = none, colon = none, slash = none, slash_after_colon = none;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c >= '0' && c <= '9') continue;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
        if (c == '.') {
            dot = end;
        } else if (c == ':') {
            if (colon == none) colon = end;
        } else if (c == '/') {
            if (slash == none) slash = end;
            if (colon != none && slash_after_colon == none) slash_after_colon = end;
        }
    }

    NetAddress a;
    size_t cut = end;
    if (dot != none) {
        a.point = read_decimal(text.substr(dot + 1, end - dot - 1));
        if (dot == 0) return a;
        cut = dot;
    }
    // A separator counts as a space, so a part left empty before it takes
    // the number after it (":100" is zone 100 and node 100).
    size_t from = 0;
    if (colon < cut) {
        std::string_view part = text.substr(0, colon);
        a.zone = read_decimal(blank(part) ? text.substr(colon + 1, cut - colon - 1) : part);
        from = colon + 1;
        slash = slash_after_colon;
    }
    if (slash < cut) {
        std::string_view part = text.substr(from, slash - from);
        a.net = read_decimal(blank(part) ? text.substr(slash + 1, cut - slash - 1) : part);
        from = slash + 1;
    }
    a.node = read_decimal(text.substr(from, cut - from));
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
