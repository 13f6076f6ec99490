// Translation of one configuration line: what kind of line it is, the options
// of an echo area, and the AREAS.BBS records they make, split where one would
// be too long for a line.
#include "translate.h"

#include <algorithm>
#include <vector>

#include "text.h"

namespace {

constexpr size_t path_width = 25;
constexpr size_t tag_width = 18;
constexpr size_t line_end_size = 2; // CR LF
// What a description takes besides its text: " ;".
constexpr size_t comment_mark_size = 2;

// One piece of an option's text: a double quote with a partner later in the
// text takes everything up to that partner, blanks included, and a quote
// without a partner is an ordinary byte.  Other tools write an area's
// description as a quoted option, and its words must not spill into the
// node list.
struct Piece {
    std::string_view text; // what the piece holds, without its quotes
    size_t next;           // where the next piece starts
};

// piece_at: the piece of text that starts at at, which must be inside text.
// Example: in "\"a b\"c", 0 gives {"a b", 5} and 5 gives {"c", 6}; in
// "x\"y", 1 gives {"\"", 2}.
Piece piece_at(std::string_view text, size_t at) {
    size_t partner = text[at] == '"' ? text.find('"', at + 1) : std::string_view::npos;
    if (partner == std::string_view::npos) return {text.substr(at, 1), at + 1};
    return {text.substr(at + 1, partner - at - 1), partner + 1};
}

// option_end: the index just past the option that starts at from: the next
// space or tab outside a quoted piece, or the end of the line.
// Example: in "-$n\"a b\" 1", from 0 gives 8; in "-x\"a b", it gives 4.
size_t option_end(std::string_view line, size_t from) {
    size_t at = from;
    while (at < line.size() && !is_blank(line[at])) at = piece_at(line, at).next;
    return at;
}

// append_unquoted: appends the pieces of an option's text to out, without
// the quotes that pair up in it.  An empty text appends nothing.
// Example: "\"a b\"c" appends "a bc"; "x\"y" appends "x\"y".
void append_unquoted(std::string_view text, std::string& out) {
    for (size_t at = 0; at < text.size();) {
        Piece piece = piece_at(text, at);
        out += piece.text;
        at = piece.next;
    }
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

// What the options of an area line give.
struct AreaOptions {
    // The "#" and "$" marks the options put in front of the path, in two
    // orders.  As the options stack them, each new mark goes in front of
    // the path as the marks before it left it, and a "-$" adds its "$"
    // only when that stacked path has none in its first two characters:
    // the two latest marks, latest first, then the path's own.  The record
    // writes every "#" before every "$" instead (append_head says why),
    // which moves marks but neither adds nor drops one, so the counts are
    // all it needs.
    size_t hashes = 0;
    size_t dollars = 0;
    char latest[2] = {};
    // Only the latest "-p" option of the line counts.
    NetAddress primary;
    bool has_primary = false;
    // The text of the latest "-$n" option, quotes and all.
    std::string_view description;
    // Where the options end and the node list starts.
    size_t end = 0;
};

// read_options: reads the options of an area line from from, where its path
// ends, to the first word that does not start with "-".  Nothing is
// rejected: an unknown option is skipped, and a line without options gives
// no marks, no primary and no description, ending at its first word.
// Example: in "EchoArea A P -0 -p2:5020/1 30", from 12 gives one "#",
// primary 2:5020/1 and end 27.
AreaOptions read_options(std::string_view line, size_t from, std::string_view path,
                         bool no_dollar) {
    AreaOptions o;
    // Character i of the path as the marks so far stack it.
    auto stacked_char = [&](size_t i) {
        size_t marks = o.hashes + o.dollars;
        if (i < marks) return o.latest[i];
        i -= marks;
        return i < path.size() ? path[i] : '\0';
    };
    auto mark = [&o](char c) {
        o.latest[1] = o.latest[0];
        o.latest[0] = c;
        ++(c == '#' ? o.hashes : o.dollars);
    };
    size_t pos = from;
    for (;;) {
        pos = skip_whitespace(line, pos);
        if (pos >= line.size() || line[pos] != '-') break;
        size_t end = option_end(line, pos);
        char kind = pos + 1 < end ? line[pos + 1] : '\0';
        if (kind == '0') {
            mark('#');
        } else if (kind == '$') {
            if (!no_dollar && stacked_char(0) != '$' && stacked_char(1) != '$') mark('$');
            if (pos + 2 < end && ascii_lower(line[pos + 2]) == 'n')
                o.description = line.substr(pos + 3, end - pos - 3);
        } else if (kind == 'p' || kind == 'P') {
            o.primary = parse_address(line.substr(pos + 2));
            o.has_primary = true;
        }
        pos = end;
    }
    o.end = pos;
    return o;
}

// The path and tag fields of an area, each with its space: the "#" marks
// first, since GoldED+ takes only a line that starts with one for a
// passthrough area, then any "$", then the path as configured.
void append_head(size_t hashes, size_t dollars, std::string_view path, std::string_view tag,
                 std::string& out) {
    // The two padded fields are laid down as spaces and filled in, in one
    // step rather than an append for each piece.
    size_t path_field = std::max(hashes + dollars + path.size(), path_width) + 1;
    size_t tag_field = std::max(tag.size(), tag_width) + 1;
    size_t start = out.size();
    out.resize(start + path_field + tag_field, ' ');
    char* at = out.data() + start;
    for (size_t i = 0; i < hashes; ++i) *at++ = '#';
    for (size_t i = 0; i < dollars; ++i) *at++ = '$';
    std::copy(path.begin(), path.end(), at);
    std::copy(tag.begin(), tag.end(), out.data() + start + path_field);
}

// A stretch of a node list that a record can start with: an address that
// can be written in full at the start of a line, and the words after it up
// to the next such address.
struct Unit {
    size_t first_end; // where its first word ends in the node list
    size_t end;       // where its last word ends; for the last, the list's end
    NodeWord first;   // that word in full
};

// node_units: cuts a node list into units.  The first unit starts with the
// list and is written with lead in front of it; a later one starts at an
// address that the words before it let be written in full.  The list ends
// at its first ";", where a reader's comment starts: the comment, and any
// blanks at the end, belong to the last unit.  first_word holds the first
// word with its lead, which the parts of later units may point into.  An
// empty list, or one that is only a comment, gives no unit.
// Example: lead "2:5020/" and "9696.128 715 ; x" give units "9696.128" and
// "715 ; x", the second one's first word in full 2:5020/715.
std::vector<Unit> node_units(std::string_view lead, std::string_view nodes,
                             std::string& first_word) {
    std::vector<Unit> units;
    NodeContext context;
    std::string_view list = nodes.substr(0, nodes.find(';'));
    for (size_t at = skip_blanks(list, 0), stop; at < list.size(); at = skip_blanks(list, stop)) {
        stop = field_end(list, at);
        std::string_view word = list.substr(at, stop - at);
        if (units.empty()) {
            // Readers see the first word with its lead.
            first_word.assign(lead).append(word);
            follow_node_word(context, read_node_word(first_word));
            units.push_back({stop, stop, {}});
            continue;
        }
        NodeWord w = read_node_word(word), full;
        if (complete_node_word(context, w, full))
            units.push_back({stop, stop, full});
        else
            units.back().end = stop;
        follow_node_word(context, w);
    }
    if (!units.empty()) units.back().end = nodes.size();
    return units;
}

// append_description: " ;" and as much of description as fits in room
// bytes, cut at a whole character; nothing when not even one character
// fits.
void append_description(std::string_view description, size_t room, std::string& out) {
    if (room <= comment_mark_size) return;
    size_t size = whole_characters(description, room - comment_mark_size);
    if (size == 0) return;
    out += " ;";
    out += description.substr(0, size);
}

// The pieces of an area whose records need more than the usual short line:
// a description to end them with, or a node list too long for one line.
struct AreaParts {
    std::string_view tag;
    std::string head;        // the path and tag fields, each with its space
    std::string lead;        // what completion puts in front of the node list
    std::string_view nodes;  // the node list as the line holds it
    std::string description; // without its quotes; empty where nodes has a comment
};

// room_after: the bytes that a record with head bytes in front has for its
// node list and description within areas_line_max; 0 when the head alone
// fills it.
size_t room_after(size_t head) {
    return head + line_end_size < areas_line_max ? areas_line_max - line_end_size - head : 0;
}

// end_record: ends the area record that out holds from start on with CR LF,
// and notes it in long_records when it is longer than a line all the same.
void end_record(size_t start, std::string_view tag, std::string& out,
                std::vector<LongRecord>& long_records) {
    size_t size = out.size() - start;
    if (size + line_end_size > areas_line_max) long_records.push_back({std::string(tag), size});
    out += "\r\n";
}

// start_width: the bytes that unit i takes at the start of a record: the
// first unit with lead bytes in front of it, a later one with its first word
// written in full.  Never 0, since a unit has a word.
size_t start_width(const std::vector<Unit>& units, size_t i, size_t lead) {
    const Unit& u = units[i];
    return i == 0 ? lead + u.end : node_word_size(u.first) + u.end - u.first_end;
}

// widest_start: the largest start_width among the units that fit in room
// bytes, or 0 when none does.
size_t widest_start(const std::vector<Unit>& units, size_t lead, size_t room) {
    size_t widest = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        size_t width = start_width(units, i, lead);
        if (width <= room) widest = std::max(widest, width);
    }
    return widest;
}

// append_split_area: the records of an area split so that each, its head in
// front, fits in room bytes: each cut as late as room allows and before an
// address that is written in full, and each ended by the description, cut to
// leave room for the widest unit.  A unit that does not fit even alone gets a
// record of its own, too long.  Returns false, appending nothing, when no unit
// fits at all.
bool append_split_area(const AreaParts& area, size_t room, std::string& out,
                       std::vector<LongRecord>& long_records) {
    std::string first_word;
    std::vector<Unit> units = node_units(area.lead, area.nodes, first_word);
    size_t widest = widest_start(units, area.lead.size(), room);
    if (widest == 0) return false;
    std::string comment;
    append_description(area.description, room - widest, comment);
    size_t budget = room - comment.size();
    for (size_t i = 0, j; i < units.size(); i = j) {
        // Each later unit takes the blanks before it as well as its words.
        size_t width = start_width(units, i, area.lead.size());
        for (j = i + 1; j < units.size() && width + units[j].end - units[j - 1].end <= budget; ++j)
            width += units[j].end - units[j - 1].end;
        size_t start = out.size();
        out += area.head;
        if (i == 0)
            out += area.lead;
        else
            append_node_word(units[i].first, out);
        size_t from = i == 0 ? 0 : units[i].first_end;
        out += area.nodes.substr(from, units[j - 1].end - from);
        out += comment;
        end_record(start, area.tag, out, long_records);
    }
    return true;
}

// append_area: the records of an area that carries a description or is too
// long for a line: one record, with as much of the description as fits,
// where the whole description fits or no split is possible; the records of
// the split otherwise.
void append_area(const AreaParts& area, std::string& out, std::vector<LongRecord>& long_records) {
    size_t room = room_after(area.head.size());
    size_t used = area.lead.size() + area.nodes.size();
    size_t comment = area.description.empty() ? 0 : comment_mark_size + area.description.size();
    if (used + comment > room && append_split_area(area, room, out, long_records)) return;
    size_t start = out.size();
    out += area.head;
    out += area.lead;
    out += area.nodes;
    append_description(area.description, room > used ? room - used : 0, out);
    end_record(start, area.tag, out, long_records);
}

std::string_view translate_area(std::string_view line, size_t at, Translator& state,
                                std::string& records) {
    size_t tag_begin = skip_whitespace(line, at);
    size_t tag_stop = field_end(line, tag_begin);
    std::string_view tag = line.substr(tag_begin, tag_stop - tag_begin);

    size_t path_begin = skip_whitespace(line, tag_stop);
    size_t path_stop = field_end(line, path_begin);
    std::string_view path = line.substr(path_begin, path_stop - path_begin);

    AreaOptions options = read_options(line, path_stop, path, state.no_dollar);
    std::string_view nodes = line.substr(options.end);

    size_t start = records.size();
    append_head(options.hashes, options.dollars, path, tag, records);
    size_t head = records.size() - start;
    if (options.has_primary)
        qualify_node_list(options.primary, nodes, records);
    else
        records += nodes;
    // The usual record: short, and no description.
    if (options.description.empty() && records.size() - start + line_end_size <= areas_line_max)
        [[likely]] {
        records += "\r\n";
        return tag;
    }
    // The record is built again from its pieces.  A description is dropped
    // where the node list holds a comment of its own, which says what it
    // says and which GoldED+ would take for the description.
    size_t lead = records.size() - start - head - nodes.size();
    AreaParts area{tag, records.substr(start, head), records.substr(start + head, lead), nodes, {}};
    if (nodes.find(';') == std::string_view::npos)
        append_unquoted(options.description, area.description);
    records.resize(start);
    append_area(area, records, state.long_records);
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
