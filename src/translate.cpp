#include "translate.h"

#include <algorithm>
#include <string>

#include "address.h"
#include "run.h"
#include "text.h"

namespace {

constexpr size_t path_width = 25;
constexpr size_t tag_width = 18;

void append_padded(std::string& out, std::string_view field, size_t width) {
    out += field;
    if (field.size() < width) out.append(width - field.size(), ' ');
}

void translate_origin(std::string_view text, RunState& run) {
    run.origin_seen = true;
    run.progress.assign(text);
    run.progress += " ! ";
    run.progress += run.sysop_name;
    run.record.assign(run.progress);
    run.progress += '\n';
    run.record += "\r\n";
}

void translate_area(std::string_view line, size_t at, RunState& run) {
    size_t tag_begin = skip_whitespace(line, at);
    size_t tag_stop = field_end(line, tag_begin);
    std::string_view tag = line.substr(tag_begin, tag_stop - tag_begin);

    size_t path_begin = skip_whitespace(line, tag_stop);
    size_t path_stop = field_end(line, path_begin);
    std::string_view path = line.substr(path_begin, path_stop - path_begin);
    // Each prefix goes in front of what the path already holds, so they
    // stack in the order of the options.  The string's inline room keeps the
    // usual one or two off the heap.
    std::string prefix;
    auto path_char = [&](size_t i) {
        if (i < prefix.size()) return prefix[i];
        i -= prefix.size();
        return i < path.size() ? path[i] : '\0';
    };

    bool has_primary = false;
    NetAddress primary;
    size_t pos = path_stop;
    for (;;) {
        pos = skip_whitespace(line, pos);
        if (pos >= line.size() || line[pos] != '-') break;
        char kind = pos + 1 < line.size() ? line[pos + 1] : '\0';
        if (kind == '0') {
            prefix.insert(prefix.begin(), '#');
        } else if (kind == '$' && !run.no_dollar) {
            if (path_char(0) != '$' && path_char(1) != '$') prefix.insert(prefix.begin(), '$');
        } else if (kind == 'p' || kind == 'P') {
            primary = parse_address(line.substr(pos + 2));
            has_primary = true;
        }
        pos = field_end(line, pos);
    }
    std::string_view remainder = line.substr(pos);

    run.record.clear();
    run.record += prefix;
    append_padded(run.record, path, path_width - std::min(prefix.size(), path_width));
    run.record += ' ';
    append_padded(run.record, tag, tag_width);
    run.record += ' ';
    if (has_primary)
        qualify_node_list(primary, remainder, run.record);
    else
        run.record += remainder;
    run.record += "\r\n";
    run.progress.assign(tag);
}

} // namespace

LineKind translate_line(std::string_view line, RunState& run) {
    size_t at = skip_whitespace(line, 0);
    std::string_view text = line.substr(at);
    if (text.starts_with(';')) return LineKind::ignored;
    if (starts_with_word(text, "origin")) {
        translate_origin(line.substr(skip_whitespace(line, at + 6)), run);
        return LineKind::origin;
    }
    if (starts_with_word(text, "echoarea")) {
        if (!run.origin_seen) {
            run.record.clear();
            return LineKind::area_before_origin;
        }
        translate_area(line, at + 8, run);
        return LineKind::area;
    }
    return LineKind::ignored;
}
