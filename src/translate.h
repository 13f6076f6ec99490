// Translation of one Squish configuration line into its AREAS.BBS record.
//
// AREAS.BBS holds one line per origin line and echo-area line of the
// configuration, in their order, each ended by CR LF:
//
//   origin record: <origin text> " ! " <sysop name>
//   area record:   <path, padded to 25> " " <tag, padded to 18> " " <node list>
//
// A longer path or tag is written whole, followed directly by its space.
#pragma once

#include <string_view>

struct RunState;

enum class LineKind {
    ignored,            // comment, empty line or any other keyword
    origin,             // an origin line: record and progress are set
    area,               // an echo-area line: record and progress are set
    area_before_origin, // an echo-area line with no origin line before it
};

// translate_line: classifies one configuration line (without its line end)
// and, for an origin or echo-area line, appends its AREAS.BBS record, CR LF
// included, to run.records and sets run.progress to the status text: the record
// itself with a plain LF for an origin, the tag alone for an area (a view
// into line, so valid as long as line is).  An origin line sets
// run.origin_seen.  Nothing is rejected: a missing tag, path or node list
// leaves that field empty.  Does no I/O.
// Example: "EchoArea TESTAREA C:\MSG\TEST -$ -p9:99/20 30 31" gives the record
// "$C:\MSG\TEST" padded to 25, " ", "TESTAREA" padded to 18, " 9:99/30 31\r\n".
LineKind translate_line(std::string_view line, RunState& run);
