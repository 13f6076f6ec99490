// Feeds arbitrary bytes through the line reading and translation the program
// uses, in memory, and checks what must hold for every configuration:
//
// - every record is one line ended by CR LF;
// - there is one record per origin and echo-area line;
// - an echo area before any origin (status 3) comes before any record, so
//   nothing at all would have been written when the run is abandoned;
// - the path of an area record fills at least 25 characters, and its tag at
//   least 18, each followed by its space; every record of an area has the
//   same path and tag fields, the "#" marks of its options in front of its
//   "$" marks, which are as many as the options stacked;
// - every record of an area, CR LF included, fits in 254 bytes unless no
//   cut before an address could bring it there, and each is as full as the
//   limit allows;
// - the records of an area, read back as a reader reads them (the same tag
//   merged, each line's shorthand completed afresh), give the same list of
//   addresses, and the same other words, as the one record the area would
//   make whole; a comment stays at the end of the last record, and a
//   description ends every record, cut only at a whole character;
// - how the input falls into blocks and reads never changes the lines;
// - the translator notes every area record longer than 254 bytes, CR LF
//   included, and no other;
// - with "-no$", no record holds more "$" than its line;
// - parse_address reads every text as the plain algorithm does: copy, cut,
//   overwrite each separator with a space and read numbers from the copy
//   as strtol does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "config_reader.h"
#include "translate.h"

namespace {

constexpr std::string_view sysop = "Fuzz Sysop";
// Larger than the inputs the fuzzer makes by default, so that the first run
// sees each input in one block; the program's own block would only cost time.
constexpr size_t whole_block = 8192;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    fprintf(stderr, "property violated: %s\n  in: %.*s\n", what, static_cast<int>(detail.size()),
            detail.data());
    abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Hands the input out in reads of varying, mostly tiny sizes (or, with a
// stride of 0, as much as is asked for), so that lines, CRs and Ctrl-Z fall
// on every kind of boundary; at the end it reports either the end or, when
// asked, a read error.
struct MemorySource {
    std::string_view data;
    size_t pos = 0;
    unsigned step = 0;
    unsigned stride;
    bool error_at_end;
};

ssize_t read_memory(void* opaque, char* buffer, size_t size) {
    auto& src = *static_cast<MemorySource*>(opaque);
    if (src.pos == src.data.size()) return src.error_at_end ? -1 : 0;
    size_t chunk = src.stride == 0 ? size : 1 + (src.step++ * src.stride) % 7;
    if (chunk > size) chunk = size;
    if (chunk > src.data.size() - src.pos) chunk = src.data.size() - src.pos;
    src.data.substr(src.pos, chunk).copy(buffer, chunk);
    src.pos += chunk;
    return static_cast<ssize_t>(chunk);
}

// The lines of a DOS text, worked out the plain way: cut at Ctrl-Z, split
// at LF, drop every CR; any bytes after the last LF, even a lone CR, make a
// last line.  complete says how many lines ended in LF, or all of them when
// a Ctrl-Z ends the input.
std::vector<std::string> model_lines(std::string_view data, size_t& complete) {
    bool ctrl_z = false;
    if (size_t z = data.find('\x1a'); z != std::string_view::npos) {
        data = data.substr(0, z);
        ctrl_z = true;
    }
    std::vector<std::string> lines;
    std::string line;
    bool started = false;
    for (char c : data) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            started = false;
            continue;
        }
        started = true;
        if (c != '\r') line += c;
    }
    complete = lines.size();
    if (started) lines.push_back(line);
    if (ctrl_z) complete = lines.size();
    return lines;
}

// What each line is, worked out from the keywords alone and with none of
// the program's own helpers, so that a fault in those shows here.
LineKind model_kind(std::string_view line) {
    size_t at = line.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) return LineKind::ignored;
    std::string lower(line.substr(at, 8));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (lower.starts_with(';')) return LineKind::ignored;
    if (lower.starts_with("origin")) return LineKind::origin;
    if (lower.starts_with("echoarea")) return LineKind::area;
    return LineKind::ignored;
}

// The width a padded field takes at from: its text, which holds no space,
// then spaces up to width; the character after it must be the separator.
size_t padded_field_end(std::string_view record, size_t from, size_t width) {
    size_t end = from;
    while (end < record.size() && record[end] != ' ') ++end;
    while (end < from + width && end < record.size() && record[end] == ' ') ++end;
    return end;
}

void check_area_record(std::string_view record, std::string_view line) {
    require(record.size() >= 25 + 1 + 18 + 1 + 2, "area record too short", line);
    size_t path_end = padded_field_end(record, 0, 25);
    require(path_end >= 25 && record[path_end] == ' ', "path not padded to 25", line);
    size_t tag_begin = path_end + 1;
    size_t tag_end = padded_field_end(record, tag_begin, 18);
    require(tag_end >= tag_begin + 18 && tag_end < record.size() && record[tag_end] == ' ',
            "tag not padded to 18", line);
}

constexpr size_t line_max = 254; // CR LF included

bool model_blank(char c) {
    return c == ' ' || c == '\t';
}

bool model_whitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string model_pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Well-formed UTF-8, checked the long way round.
bool model_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned c = static_cast<unsigned char>(text[i]);
        unsigned need, value;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            need = 1, value = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            need = 2, value = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            need = 3, value = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= need) return false;
        for (unsigned k = 1; k <= need; ++k) {
            unsigned b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xc0) != 0x80) return false;
            value = value << 6 | (b & 0x3f);
        }
        const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (value < least[need] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += need + 1;
    }
    return true;
}

// Decimal reading as strtol does it, held to 32 bits: blanks, one sign,
// digits.
int32_t model_decimal(const std::string& text) {
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

NetAddress model_address(std::string_view text) {
    NetAddress a;
    std::string copy(text.substr(0, text.find_first_of(" \t\r\n")));
    if (size_t dot = copy.rfind('.'); dot != std::string::npos) {
        a.point = model_decimal(copy.substr(dot + 1));
        copy.resize(dot);
        if (copy.empty()) return a;
    }
    if (size_t colon = copy.find(':'); colon != std::string::npos) {
        copy[colon] = ' ';
        a.zone = model_decimal(copy);
        copy.erase(0, colon + 1);
    }
    if (size_t slash = copy.find('/'); slash != std::string::npos) {
        copy[slash] = ' ';
        a.net = model_decimal(copy);
        copy.erase(0, slash + 1);
    }
    a.node = model_decimal(copy);
    return a;
}

// An area line taken apart the plain way, and its one record as the
// options stack its marks: each new one in front of the path.
struct ModelArea {
    std::string head;  // path and tag fields, each with its space
    std::string nodes; // the node list, its first address completed
    std::string description;
};

ModelArea model_area(std::string_view line, bool no_dollar) {
    size_t at = line.find_first_not_of(" \t\n\v\f\r") + 8;
    auto skip = [&] {
        while (at < line.size() && model_whitespace(line[at])) ++at;
    };
    auto field = [&] {
        size_t from = at;
        while (at < line.size() && !model_blank(line[at])) ++at;
        return std::string(line.substr(from, at - from));
    };
    skip();
    std::string tag = field();
    skip();
    std::string path = field();
    std::string stacked = path;
    NetAddress primary;
    bool has_primary = false;
    ModelArea m;
    for (;;) {
        skip();
        if (at >= line.size() || line[at] != '-') break;
        size_t from = at;
        std::string text; // the option, paired quotes taken out
        while (at < line.size() && !model_blank(line[at])) {
            size_t partner = line[at] == '"' ? line.find('"', at + 1) : std::string_view::npos;
            if (partner == std::string_view::npos) {
                text += line[at++];
            } else {
                text += line.substr(at + 1, partner - at - 1);
                at = partner + 1;
            }
        }
        char kind = at - from > 1 ? line[from + 1] : '\0';
        if (kind == '0') {
            stacked.insert(0, "#");
        } else if (kind == '$') {
            bool has_dollar = (stacked.size() > 0 && stacked[0] == '$') ||
                              (stacked.size() > 1 && stacked[1] == '$');
            if (!no_dollar && !has_dollar) stacked.insert(0, "$");
            // Quotes do not stand at the start of an option, so the text is
            // all after "-$n".
            if (at - from > 2 && (line[from + 2] == 'n' || line[from + 2] == 'N'))
                m.description = text.substr(3);
        } else if (kind == 'p' || kind == 'P') {
            primary = model_address(line.substr(from + 2));
            has_primary = true;
        }
    }
    std::string remainder(line.substr(at));
    size_t marks = stacked.size() - path.size();
    std::string_view prefix = std::string_view(stacked).substr(0, marks);
    size_t hashes = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '#'));
    std::string path_field = std::string(hashes, '#') + std::string(marks - hashes, '$') + path;
    m.head = model_pad(path_field, 25) + " " + model_pad(tag, 18) + " ";
    if (has_primary && !remainder.empty() && remainder[0] != ';') {
        NetAddress first = model_address(remainder);
        if (first.zone == -1 && primary.zone != -1) m.nodes += std::to_string(primary.zone) + ":";
        if (first.net == -1 && primary.net != -1) m.nodes += std::to_string(primary.net) + "/";
        if (first.node == -1 && primary.node != -1) m.nodes += std::to_string(primary.node);
    }
    m.nodes += remainder;
    if (remainder.find(';') != std::string::npos) m.description.clear();
    return m;
}

// One word of a node list as a reader reads it, on a line of its own.
struct ModelWord {
    size_t begin, end;
    std::string item; // the address in full ("?" for a part left to the
                      // reader, "!" for one lost), or "~" and the word
    bool cut = false; // could start a record, written in full
    size_t full_size = 0;
};

// The forms [zone:][net/]node[.point] and .point, numbers of digits.
bool model_parts(std::string_view w, std::string_view part[4], bool given[4]) {
    if (w.empty() || w.find_first_not_of("0123456789:/.") != std::string_view::npos) return false;
    if (std::count(w.begin(), w.end(), ':') > 1 || std::count(w.begin(), w.end(), '/') > 1 ||
        std::count(w.begin(), w.end(), '.') > 1)
        return false;
    size_t colon = w.find(':'), slash = w.find('/'), dot = w.find('.');
    size_t node_from = 0, node_to = std::min(dot, w.size());
    if (colon != std::string_view::npos) {
        if (std::min(slash, dot) < colon) return false;
        part[0] = w.substr(0, colon), given[0] = true;
        node_from = colon + 1;
    }
    if (slash != std::string_view::npos) {
        if (dot < slash) return false;
        part[1] = w.substr(node_from, slash - node_from), given[1] = true;
        node_from = slash + 1;
    }
    if (dot != std::string_view::npos) part[3] = w.substr(dot + 1), given[3] = true;
    if (node_to > node_from) part[2] = w.substr(node_from, node_to - node_from), given[2] = true;
    if (dot == 0)
        return !part[3].empty() && colon == std::string_view::npos &&
               slash == std::string_view::npos;
    for (int i = 0; i < 4; ++i)
        if (given[i] && part[i].empty()) return false;
    return given[2];
}

// The words of a node list up to its first ";", read afresh.
std::vector<ModelWord> model_read(std::string_view nodes) {
    std::vector<ModelWord> words;
    std::string_view known[3] = {"?", "?", "?"};
    std::string_view list = nodes.substr(0, nodes.find(';'));
    for (size_t at = 0; at < list.size();) {
        if (model_blank(list[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < list.size() && !model_blank(list[end])) ++end;
        std::string_view w = list.substr(at, end - at);
        ModelWord m{at, end, "", false, 0};
        std::string_view part[4];
        bool given[4] = {false, false, false, false};
        if (!model_parts(w, part, given)) {
            m.item = "~" + std::string(w);
            for (std::string_view& k : known) k = "!";
        } else {
            m.cut = true;
            for (int i = 0; i < 3; ++i) {
                if (given[i]) known[i] = part[i];
                if (known[i] == "!") m.cut = false;
                if (known[i] != "?" && known[i] != "!") m.full_size += known[i].size() + (i < 2);
            }
            if (given[3]) m.full_size += part[3].size() + 1;
            m.item.append(known[0]).append(":").append(known[1]).append("/");
            m.item.append(known[2]).append(".").append(part[3]);
        }
        words.push_back(m);
        at = end;
    }
    return words;
}

// The records of one area line against the one record the model makes.
void check_area(std::string_view line, std::string_view records, bool no_dollar) {
    std::vector<std::string_view> recs;
    for (size_t at = 0, end; at < records.size(); at = end + 2) {
        end = records.find("\r\n", at);
        require(end != std::string_view::npos, "record without CR LF", line);
        recs.push_back(records.substr(at, end - at));
    }
    require(!recs.empty(), "an area without a record", line);
    const ModelArea m = model_area(line, no_dollar);
    const std::vector<ModelWord> whole = model_read(m.nodes);
    const size_t room = m.head.size() + 2 < line_max ? line_max - 2 - m.head.size() : 0;
    // The width of the unit that starts at whole[w], up to the next word
    // that could start a record, when it starts a record or when it follows
    // on from the word before.
    auto unit_end = [&](size_t w) {
        size_t next = w + 1;
        while (next < whole.size() && !whole[next].cut) ++next;
        return next < whole.size() ? whole[next - 1].end : m.nodes.size();
    };
    auto start_width = [&](size_t w) {
        return w == 0 ? unit_end(0) : whole[w].full_size + unit_end(w) - whole[w].end;
    };

    std::string description; // as the first record has it
    std::vector<std::string> items;
    size_t word = 0;
    for (size_t r = 0; r < recs.size(); ++r) {
        std::string_view rec = recs[r];
        require(rec.find_first_of("\r\n") == std::string_view::npos, "record holds a line end",
                line);
        check_area_record(std::string_view(rec.data(), rec.size() + 2), line); // with CR LF
        require(rec.substr(0, m.head.size()) == m.head, "path and tag fields wrong", line);
        std::string_view nodes = rec.substr(m.head.size());
        size_t semicolon = nodes.find(';');
        if (!m.description.empty()) {
            std::string got;
            if (semicolon != std::string_view::npos) {
                require(semicolon > 0 && nodes[semicolon - 1] == ' ', "description without ' ;'",
                        line);
                got = nodes.substr(semicolon + 1);
            }
            if (r == 0) description = got;
            require(got == description, "records differ in their description", line);
            require(m.description.starts_with(got), "description not the option's", line);
            require(!model_utf8(m.description) || model_utf8(got),
                    "description cut inside a character", line);
        }
        std::vector<ModelWord> read = model_read(nodes);
        require(!read.empty() || recs.size() == 1, "a record of a split without an address", line);
        if (r > 0) require(word < whole.size() && whole[word].cut, "cut before no address", line);
        bool fits = rec.size() + 2 <= line_max;
        if (!fits && recs.size() == 1) {
            for (size_t w = 0; w < whole.size(); ++w)
                if (whole[w].cut || w == 0)
                    require(start_width(w) > room, "record not split where it could be", line);
        } else if (!fits) {
            // One unit, too long even without the description.
            for (size_t w = 1; w < read.size(); ++w)
                require(!read[w].cut, "too long a record holds a cut", line);
            require(word < whole.size() && start_width(word) > room,
                    "too long a record that would fit alone", line);
        }
        // Blanks and comment after the last word only at the end of the
        // last record, and then as they were.
        std::string tail(nodes.substr(read.empty() ? 0 : read.back().end));
        std::string want =
            r + 1 < recs.size() ? "" : m.nodes.substr(whole.empty() ? 0 : whole.back().end);
        if (!description.empty()) want += " ;" + description;
        require(tail == want, "blanks or comment out of place", line);
        for (const ModelWord& w : read) items.push_back(w.item);
        word += read.size();
        // As full as the limit allows: the next unit would not have fitted.
        if (fits && r + 1 < recs.size() && word < whole.size()) {
            size_t more = unit_end(word) - whole[word - 1].end;
            require(rec.size() + 2 + more > line_max, "the cut could have come later", line);
        }
    }
    std::vector<std::string> expected;
    for (const ModelWord& w : whole) expected.push_back(w.item);
    require(items == expected, "records read back give another list", line);
    // Where no unit fits even alone, no cut helps: the area keeps its one
    // record.
    bool any_fits = false;
    for (size_t w = 0; w < whole.size(); ++w)
        if ((w == 0 || whole[w].cut) && start_width(w) <= room) any_fits = true;
    if (!any_fits) require(recs.size() == 1, "an area split where nothing fits", line);
    size_t whole_size =
        m.head.size() + m.nodes.size() + 2 + (m.description.empty() ? 0 : 2 + m.description.size());
    if (whole_size <= line_max) {
        require(recs.size() == 1, "an area split that fits a line", line);
        require(description == m.description, "description cut that fits", line);
    }
}

// check_long_records: whether noted, what the translator noted of the
// records of an area, is every one of them longer than a line, CR LF
// included, with the area's tag and its size, in their order.
void check_long_records(std::string_view records, std::string_view tag,
                        const std::vector<LongRecord>& noted, std::string_view line) {
    size_t count = 0;
    for (size_t at = 0, end; at < records.size(); at = end + 2) {
        end = records.find("\r\n", at);
        if (end + 2 - at <= line_max) continue;
        require(count < noted.size(), "a long record not noted", line);
        require(noted[count].tag == tag && noted[count].size == end - at,
                "a long record noted wrongly", line);
        ++count;
    }
    require(count == noted.size(), "a record noted that is not long", line);
}

// Every word of the line, and what follows each "-p", as an address.
void check_addresses(std::string_view line) {
    for (size_t at = 0; at < line.size(); ++at) {
        if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '-' && line[at - 1] != 'p') continue;
        std::string_view text = line.substr(at);
        require(parse_address(text) == model_address(text), "address read wrongly", text);
    }
}

struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> records;
    bool origin_missing = false;
    bool read_error = false;
};

// check_records: whether each area's records are held against the model,
// which the runs that must only repeat the first one can leave out.
Outcome convert(std::string_view data, bool no_dollar, size_t block, unsigned stride,
                bool error_at_end, bool check_records) {
    MemorySource source{data, 0, 0, stride, error_at_end};
    LineReader config;
    config.attach(read_memory, &source, block);
    Translator state;
    state.no_dollar = no_dollar;
    state.sysop_name = sysop;
    std::string record;

    Outcome out;
    for (;;) {
        std::string_view line;
        ReadStatus status = config.next(line);
        if (status == ReadStatus::end) break;
        if (status == ReadStatus::error) {
            out.read_error = true;
            break;
        }
        out.lines.emplace_back(line);
        record.clear();
        size_t noted = state.long_records.size();
        Translation t = translate_line(line, state, record);
        LineKind kind = t.kind;
        LineKind expected = model_kind(line);
        if (expected == LineKind::area && !state.origin_seen)
            expected = LineKind::area_before_origin;
        require(kind == expected, "line classified wrongly", line);
        if (kind == LineKind::area_before_origin) {
            // The run ends here with status 3 and discards AREAS.BBS; what
            // matters is that no record came before, so none is lost either.
            require(out.records.empty(), "records before an area without origin", line);
            require(record.empty(), "a record for an area without origin", line);
            out.origin_missing = true;
            break;
        }
        if (kind == LineKind::ignored) {
            require(record.empty(), "a record for an ignored line", line);
            continue;
        }

        require(record.ends_with("\r\n"), "record without CR LF", line);
        if (kind == LineKind::origin) {
            require(record.find_first_of("\r\n") == record.size() - 2, "record holds a line end",
                    line);
            require(
                std::string_view(record).substr(0, record.size() - 2).ends_with(" ! Fuzz Sysop"),
                "origin record without the sysop", line);
        } else {
            if (check_records) check_area(line, record, no_dollar);
        }
        std::vector<LongRecord> noted_now(state.long_records.begin() + ptrdiff_t(noted),
                                          state.long_records.end());
        if (kind == LineKind::area)
            check_long_records(record, t.progress, noted_now, line);
        else
            require(noted_now.empty(), "an origin record noted as long", line);
        if (no_dollar) {
            // Each record takes its path, tag, nodes and description from
            // parts of the line that do not overlap.
            auto dollars = [](std::string_view s) { return std::count(s.begin(), s.end(), '$'); };
            for (size_t at = 0, end; at < record.size(); at = end + 2) {
                end = record.find("\r\n", at);
                require(dollars(std::string_view(record).substr(at, end - at)) <= dollars(line),
                        "-no$ record with a $ of its own", line);
            }
        }
        out.records.push_back(record);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    size_t complete = 0;
    std::vector<std::string> expected_lines = model_lines(data, complete);

    size_t records_due = 0;
    bool origin_seen = false, origin_missing = false;
    for (const std::string& line : expected_lines) {
        check_addresses(line);
        LineKind kind = model_kind(line);
        if (kind == LineKind::area && !origin_seen) {
            origin_missing = true;
            break;
        }
        if (kind == LineKind::origin) origin_seen = true;
        if (kind != LineKind::ignored) ++records_due;
    }

    Outcome first = convert(data, false, whole_block, 0, false, true);
    require(first.origin_missing == origin_missing, "status 3 raised wrongly", data);
    require(first.records.size() == records_due, "records and lines differ in number", data);
    if (!origin_missing) require(first.lines == expected_lines, "lines read wrongly", data);

    // Tiny blocks and scattered reads must give exactly the same.
    Outcome small = convert(data, false, 5, 3, false, false);
    require(small.lines == first.lines && small.records == first.records,
            "block boundaries changed the result", data);

    // With -no$ only the "$" prefixes may change, never the lines read.
    Outcome pure = convert(data, true, whole_block, 0, false, true);
    require(pure.lines == first.lines && pure.records.size() == first.records.size(),
            "-no$ changed more than the records", data);

    // A read error after the last byte: the complete lines come first, and
    // the error is reported unless a Ctrl-Z ended the input.
    Outcome failing = convert(data, false, 3, 5, true, false);
    if (!origin_missing) {
        bool ctrl_z = data.find('\x1a') != std::string_view::npos;
        require(failing.read_error != ctrl_z, "read error lost or invented", data);
        size_t handed = failing.lines.size();
        require(handed == (ctrl_z ? expected_lines.size() : complete),
                "lines handed before a read error", data);
        for (size_t i = 0; i < handed; ++i)
            require(failing.lines[i] == expected_lines[i], "line before a read error", data);
    }
    return 0;
}
