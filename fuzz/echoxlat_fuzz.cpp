// Feeds arbitrary bytes through the line reading and translation the program
// uses, in memory, and checks what must hold for every configuration:
//
// - every record is one line ended by CR LF;
// - there is one record per origin and echo-area line;
// - an echo area before any origin (status 3) comes before any record, so
//   nothing at all would have been written when the run is abandoned;
// - the path of an area record fills at least 25 characters, and its tag at
//   least 18, each followed by its space;
// - how the input falls into blocks and reads never changes the lines;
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
#include "input.h"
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

Outcome convert(std::string_view data, bool no_dollar, size_t block, unsigned stride,
                bool error_at_end) {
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
        LineKind kind = translate_line(line, state, record).kind;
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
        require(record.find_first_of("\r\n") == record.size() - 2, "record holds a line end", line);
        if (kind == LineKind::origin) {
            require(
                std::string_view(record).substr(0, record.size() - 2).ends_with(" ! Fuzz Sysop"),
                "origin record without the sysop", line);
        } else {
            check_area_record(record, line);
        }
        if (no_dollar) {
            auto dollars = [](std::string_view s) { return std::count(s.begin(), s.end(), '$'); };
            require(dollars(record) <= dollars(line), "-no$ record with a $ of its own", line);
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

    Outcome first = convert(data, false, whole_block, 0, false);
    require(first.origin_missing == origin_missing, "status 3 raised wrongly", data);
    require(first.records.size() == records_due, "records and lines differ in number", data);
    if (!origin_missing) require(first.lines == expected_lines, "lines read wrongly", data);

    // Tiny blocks and scattered reads must give exactly the same.
    Outcome small = convert(data, false, 5, 3, false);
    require(small.lines == first.lines && small.records == first.records,
            "block boundaries changed the result", data);

    // With -no$ only the "$" prefixes may change, never the lines read.
    Outcome pure = convert(data, true, whole_block, 0, false);
    require(pure.lines == first.lines && pure.records.size() == first.records.size(),
            "-no$ changed more than the records", data);

    // A read error after the last byte: the complete lines come first, and
    // the error is reported unless a Ctrl-Z ended the input.
    Outcome failing = convert(data, false, 3, 5, true);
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
