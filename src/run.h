// The run: command line, banner, the line loop and the exit status.
#pragma once

#include <string>
#include <string_view>

#include "address.h"
#include "console.h"
#include "input.h"
#include "output.h"

enum ExitStatus : int {
    exit_success = 0,
    exit_config_failed = 1,  // the configuration cannot be opened or read
    exit_areas_failed = 2,   // AREAS.BBS cannot be created or written
    exit_origin_missing = 3, // an echo area came before any origin line
    exit_usage = 255,
};

struct RunState {
    bool no_dollar = false;   // "-no$" given: every "-$" option is ignored
    bool origin_seen = false; // an origin line has been translated
    int status_column = 1;    // where the progress display is rewritten,
    int status_row = 5;       // 1-based; this is where the banner ends
    std::string_view sysop_name;
    std::string_view config_name;
    LineReader config;
    SafeOutput areas;
    Console console;
    // The AREAS.BBS records translated but not yet handed to the output.
    // They are gathered here and handed over a large batch at a time, so
    // that no record is copied once more on its way.
    std::string records;
    // The progress text of the latest record.  An area's is its tag, seen in
    // place in the line and so valid only until the next line is read; an
    // origin's is held in origin_progress.
    std::string_view progress;
    std::string origin_progress;
    // The primary address of the latest "-p" option, and the option's text.
    // Most areas of a configuration name the same one, so it is read again
    // only when the text changes.
    bool primary_read = false;
    NetAddress primary;
    std::string primary_text;
};

// begin_status_line: moves the cursor to the status position and clears
// the rest of that screen line.
void begin_status_line(RunState& run);

// fail_origin_missing: reports an echo area before any origin line and
// abandons the new AREAS.BBS.  Returns the exit status for the run to end
// with.
int fail_origin_missing(RunState& run);

// prepare_process: puts the process in the state the run relies on: the
// standard streams open, output errors reported rather than fatal, and the
// new AREAS.BBS and the terminal cleaned up if a signal ends the run.
void prepare_process();

// run_converter: the whole program; returns its exit status.
int run_converter(int argc, char** argv);
