#include "translate.h"

#include <algorithm>
#include <string>

#include "address.h"
#include "run.h"
#include "text.h"

namespace {

constexpr size_t path_width = 25;
constexpr size_t tag_width = 18;

void translate_origin(std::string_view text, RunState& run) {
    run.origin_seen = true;
    std::string& shown = run.origin_progress;
    shown.assign(text);
    shown += " ! ";
    shown += run.sysop_name;
    run.records += shown;
    run.records += "\r\n";
    shown += '\n';
    run.progress = shown;
}

void translate_area(std::string_view line, size_t at, RunState& run) {
    FieldScanner scan(line);
    size_t tag_begin = scan.skip_whitespace(at);
    size_t tag_stop = scan.field_end(tag_begin);
    std::string_view tag = line.substr(tag_begin, tag_stop - tag_begin);

    size_t path_begin = scan.skip_whitespace(tag_stop);
    size_t path_stop = scan.field_end(path_begin);
    std::string_view path = line.substr(path_begin, path_stop - path_begin);
    // Each prefix goes in front of what the path already holds, so they
    // stack in the order of the options: kept newest last, written newest
    // first.  The string's inline room keeps the usual one or two off the
    // heap.
    std::string prefix;
    auto path_char = [&](size_t i) {
        if (i < prefix.size()) return prefix[prefix.size() - 1 - i];
        i -= prefix.size();
        return i < path.size() ? path[i] : '\0';
    };

    // Only the last -p counts, so it is read once the options are done.
    bool has_primary = false;
    std::string_view primary_text;
    size_t pos = path_stop;
    for (;;) {
        pos = scan.skip_whitespace(pos);
        if (pos >= line.size() || line[pos] != '-') break;
        char kind = pos + 1 < line.size() ? line[pos + 1] : '\0';
        if (kind == '0') {
            prefix += '#';
        } else if (kind == '$' && !run.no_dollar) {
            if (path_char(0) != '$' && path_char(1) != '$') prefix += '$';
        } else if (kind == 'p' || kind == 'P') {
            primary_text = line.substr(pos + 2);
            has_primary = true;
        }
        pos = scan.field_end(pos);
    }
    std::string_view remainder = line.substr(pos);
    char completion[node_list_prefix_max];
    size_t completion_size = 0;
    if (has_primary) {
        // The address is read from no further than the option's end.
        primary_text = primary_text.substr(0, field_end(primary_text, 0));
        if (!run.primary_read || primary_text != run.primary_text) {
            run.primary = parse_address(primary_text);
            run.primary_text.assign(primary_text);
            run.primary_read = true;
        }
        completion_size = node_list_prefix(run.primary, remainder, completion);
    }

    // The record's size is known before a byte of it is written, so it is
    // sized once and filled in place, with no bytes cleared beforehand.
    size_t path_size = prefix.size() + path.size();
    size_t path_field = std::max(path_size, path_width);
    size_t tag_field = std::max(tag.size(), tag_width);
    size_t start = run.records.size();
    size_t size = path_field + 1 + tag_field + 1 + completion_size + remainder.size() + 2;
    run.records.resize_and_overwrite(start + size, [&](char* records, size_t) {
        char* out = records + start;
        out = std::copy(prefix.rbegin(), prefix.rend(), out);
        out = std::copy(path.begin(), path.end(), out);
        out = std::fill_n(out, path_field - path_size + 1, ' ');
        out = std::copy(tag.begin(), tag.end(), out);
        out = std::fill_n(out, tag_field - tag.size() + 1, ' ');
        out = std::copy(completion, completion + completion_size, out);
        out = std::copy(remainder.begin(), remainder.end(), out);
        out[0] = '\r';
        out[1] = '\n';
        return start + size;
    });
    run.progress = tag;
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
        if (!run.origin_seen) return LineKind::area_before_origin;
        translate_area(line, at + 8, run);
        return LineKind::area;
    }
    return LineKind::ignored;
}
