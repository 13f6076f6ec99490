// The run: command line, banner, the line loop and the exit status.
#pragma once

enum ExitStatus : int {
    exit_success = 0,
    exit_config_failed = 1,  // the configuration cannot be opened or read
    exit_areas_failed = 2,   // AREAS.BBS cannot be created or written
    exit_origin_missing = 3, // an echo area came before any origin line
    exit_usage = 255,
};

// prepare_process: puts the process in the state the run relies on: the
// standard streams open, output errors reported rather than fatal, and the
// new AREAS.BBS cleaned up if a signal ends the run.
void prepare_process();

// run_converter: the whole program; returns its exit status.
int run_converter(int argc, char** argv);
