#include "run.h"

#include "build_info.h"
#include "text.h"
#include "translate.h"

namespace {

constexpr std::string_view version = "1.01";
constexpr std::string_view areas_name = "AREAS.BBS";

// The compiler's date pads a one-digit day with a space; the banner does not.
std::string build_date() {
    std::string date = __DATE__;
    if (date.size() > 4 && date[4] == ' ') date.erase(4, 1);
    return date;
}

void show_banner() {
    std::string banner = "SQUISH.CFG to AREAS.BBS converter v.";
    banner += version;
    banner += " (" + build_date() + " / " __TIME__ ")\n";
    banner += "\t" ECHOXLAT_NOTICE "\n";
    banner += "\t" ECHOXLAT_CONTACT "\n\n";
    message(banner);
}

int usage() {
    message("Usage: ECHOXLAT <Squish.cfg file> <\"Sysop Name\"> [-no$]\n"
            "\tSysop name MUST be enclosed in quotes\n"
            "\tUse of the -no$ option will create a \"pure\" AREAS.BBS\n");
    return exit_usage;
}

bool parse_arguments(int argc, char** argv, RunState& run) {
    if (argc == 4 && equals_word(argv[3], "-no$"))
        run.no_dollar = true;
    else if (argc != 3)
        return false;
    run.config_name = argv[1];
    run.sysop_name = argv[2];
    return true;
}

int fail_config(RunState& run, std::string_view what) {
    finish_progress(run.console, run.status_column, run.status_row);
    message(std::string(what) + " Squish config file " + ascii_upper(run.config_name) + "\n");
    return exit_config_failed;
}

int fail_write(RunState& run) {
    finish_progress(run.console, run.status_column, run.status_row);
    run.areas.discard();
    message("Could not write AREAS.BBS file\n");
    return exit_areas_failed;
}

// Records go to the output in batches, written while the next is gathered.
constexpr size_t record_batch = SafeOutput::large_batch;

int convert(RunState& run) {
    run.records.reserve(record_batch + 4096);
    for (;;) {
        std::string_view line;
        ReadStatus status = run.config.next(line);
        if (status == ReadStatus::end) break;
        if (status == ReadStatus::error) return fail_config(run, "Could not read");
        switch (translate_line(line, run)) {
        case LineKind::ignored:
            break;
        case LineKind::area_before_origin:
            return fail_origin_missing(run);
        case LineKind::origin:
        case LineKind::area:
            show_progress(run.console, run.status_column, run.status_row, run.progress);
            if (run.records.size() >= record_batch && !run.areas.write(run.records))
                return fail_write(run);
            break;
        }
    }
    if (!run.areas.write(run.records)) return fail_write(run);
    // The configuration is closed first, so that no failure can come after
    // the new AREAS.BBS is in place.
    if (!run.config.close()) return fail_config(run, "Could not read");
    if (!run.areas.commit()) return fail_write(run);
    finish_progress(run.console, run.status_column, run.status_row);
    begin_status_line(run);
    message("DONE!\n");
    return exit_success;
}

} // namespace

void begin_status_line(RunState& run) {
    move_and_clear(run.console, run.status_column, run.status_row);
}

int fail_origin_missing(RunState& run) {
    finish_progress(run.console, run.status_column, run.status_row);
    message("Origin must be defined before echoareas in config file " +
            ascii_upper(run.config_name) + "\n");
    run.areas.discard();
    return exit_origin_missing;
}

int run_converter(int argc, char** argv) {
    prepare_process();
    RunState run;
    console_open(run.console);
    clear_screen(run.console);
    show_banner();
    read_cursor(run.console, run.status_column, run.status_row);

    if (!parse_arguments(argc, argv, run)) return usage();
    if (!run.config.open(argv[1])) return fail_config(run, "Could not open");
    if (!run.areas.open(areas_name.data())) {
        message("Could not open AREAS.BBS file\n");
        return exit_areas_failed;
    }
    return convert(run);
}
