// Translation of one Squish configuration line into its AREAS.BBS record.
//
// AREAS.BBS holds one line per origin line and echo-area line of the
// configuration, in their order, each ended by CR LF:
//
//   origin record: <origin text> " ! " <sysop name>
//   area record:   <path, padded to 25> " " <tag, padded to 18> " " <node list>
//
// A longer path or tag is written whole, followed directly by its space.
// The "#" of a passthrough area stands in front of any "$".  An area's
// description (option -$n) follows its node list as a comment, " ;" and
// the text, on each of its records.  An area that would make a record
// longer than areas_line_max is written as several records with the same
// path and tag, which the readers merge, cut before an address that is
// then written in full.  Translation does no I/O: records are appended to a
// string the caller writes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"

// The longest line, CR LF included, that every reader of AREAS.BBS takes
// whole: GoldED+ reads a line into a buffer of 255 bytes, string end
// included, and makes an area of whatever is left over.
constexpr size_t areas_line_max = 254;

// An area record that no cut before an address brings within
// areas_line_max, written whole all the same.
struct LongRecord {
    std::string tag;
    size_t size; // without its CR LF
};

// What translation carries from line to line.
struct Translator {
    bool no_dollar = false;   // "-no$" given: every "-$" option is ignored
    bool origin_seen = false; // an origin line has been translated
    std::string_view sysop_name;
    std::vector<LongRecord> long_records; // of the areas so far, in their order
};

enum class LineKind {
    ignored,            // comment, empty line or any other keyword
    origin,             // an origin line: a record was appended
    area,               // an echo-area line: a record was appended
    area_before_origin, // an echo-area line with no origin line before it
};

struct Translation {
    LineKind kind;
    // What the progress display shows, without a line end: for an origin
    // its record (a view into records, valid until records next changes),
    // for an area its tag (a view into the line); empty otherwise.
    std::string_view progress;
};

// translate_line: classifies one configuration line (without its line end)
// and, for an origin or echo-area line, appends its AREAS.BBS records, CR LF
// included, to records: one for an origin, one or more for an area.  An
// origin line sets state.origin_seen.  Nothing is rejected: a missing tag,
// path or node list leaves that field empty.
// Example: "EchoArea TESTAREA C:\MSG\TEST -$ -p9:99/20 30 31" appends
// "$C:\MSG\TEST" padded to 25, " ", "TESTAREA" padded to 18, " 9:99/30 31\r\n"
// and gives {LineKind::area, "TESTAREA"}.
Translation translate_line(std::string_view line, Translator& state, std::string& records);
