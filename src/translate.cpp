#include "translate.h"

#include <algorithm>

#include "text.h"

namespace {

constexpr size_t path_width = 25;
constexpr size_t tag_width = 18;

// option_end: the index just past the option that starts at from: the next
// space or tab, or the end of the line.  A double quote with a partner
// later in the line takes everything up to that partner into the option,
// blanks included; one without a partner is an ordinary byte.  Other tools
// write an area's description as a quoted option, and its words must not
// spill into the node list.
// Example: in "-$n\"a b\" 1", from 0 gives 8; in "-x\"a b", it gives 4.
size_t option_end(std::string_view line, size_t from) {
    size_t at = from;
    while (at < line.size() && !is_blank(line[at])) {
        size_t partner = line[at] == '"' ? line.find('"', at + 1) : std::string_view::npos;
        at = partner == std::string_view::npos ? at + 1 : partner + 1;
    }
    return at;
}

std::string_view translate_origin(std::string_view text, Translator& state, std::string& records) {
    state.origin_seen = true;
    size_t start = records.size();
    records += text;
    records += " ! ";
    records += state.sysop_name;
    size_t length = records.size() - start;
    records += "\r\n";
    return std::string_view(records).substr(start, length);
}

std::string_view translate_area(std::string_view line, size_t at, Translator& state,
                                std::string& records) {
    size_t tag_begin = skip_whitespace(line, at);
    size_t tag_stop = field_end(line, tag_begin);
    std::string_view tag = line.substr(tag_begin, tag_stop - tag_begin);

    size_t path_begin = skip_whitespace(line, tag_stop);
    size_t path_stop = field_end(line, path_begin);
    std::string_view path = line.substr(path_begin, path_stop - path_begin);
    // Each prefix goes in front of what the path already holds, so they
    // stack in the order of the options: kept newest last, written newest
    // first.
    std::string prefix;
    auto path_char = [&](size_t i) {
        if (i < prefix.size()) return prefix[prefix.size() - 1 - i];
        i -= prefix.size();
        return i < path.size() ? path[i] : '\0';
    };

    // Only the latest "-p" option of the line counts.
    NetAddress primary;
    bool has_primary = false;
    size_t pos = path_stop;
    for (;;) {
        pos = skip_whitespace(line, pos);
        if (pos >= line.size() || line[pos] != '-') break;
        char kind = pos + 1 < line.size() ? line[pos + 1] : '\0';
        if (kind == '0') {
            prefix += '#';
        } else if (kind == '$' && !state.no_dollar) {
            if (path_char(0) != '$' && path_char(1) != '$') prefix += '$';
        } else if (kind == 'p' || kind == 'P') {
            primary = parse_address(line.substr(pos + 2));
            has_primary = true;
        }
        pos = option_end(line, pos);
    }
    std::string_view remainder = line.substr(pos);

    // The two padded fields are laid down as spaces and filled in, in one
    // step rather than an append for each piece.
    size_t path_field = std::max(prefix.size() + path.size(), path_width) + 1;
    size_t tag_field = std::max(tag.size(), tag_width) + 1;
    size_t start = records.size();
    records.resize(start + path_field + tag_field, ' ');
    char* out = records.data() + start;
    std::copy(path.begin(), path.end(), std::copy(prefix.rbegin(), prefix.rend(), out));
    std::copy(tag.begin(), tag.end(), out + path_field);
    if (has_primary)
        qualify_node_list(primary, remainder, records);
    else
        records += remainder;
    records += "\r\n";
    return tag;
}

} // namespace

Translation translate_line(std::string_view line, Translator& state, std::string& records) {
    size_t at = skip_whitespace(line, 0);
    std::string_view text = line.substr(at);
    if (text.starts_with(';')) return {LineKind::ignored, {}};
    if (starts_with_word(text, "origin"))
        return {LineKind::origin,
                translate_origin(line.substr(skip_whitespace(line, at + 6)), state, records)};
    if (starts_with_word(text, "echoarea")) {
        if (!state.origin_seen) return {LineKind::area_before_origin, {}};
        return {LineKind::area, translate_area(line, at + 8, state, records)};
    }
    return {LineKind::ignored, {}};
}
