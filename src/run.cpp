// The run of the program: the command line, the banner, the loop that reads,
// translates and writes, and the messages and exit status it ends with.
#include "run.h"

#include <limits>
#include <string>
#include <string_view>

#include "build_info.h"
#include "config_reader.h"
#include "console.h"
#include "output.h"
#include "text.h"
#include "translate.h"

namespace {

constexpr const char* areas_name = "AREAS.BBS";

// Records are gathered and written this much at a time: a whole AREAS.BBS
// of the usual size in one write, and a flat footprint for any larger one.
constexpr size_t record_batch = 64 * 1024;

// Squish reads no more of an AREAS.BBS line than this, line end excluded;
// the rest of a longer record becomes an area of its own there, as it does
// in GoldED+ past areas_line_max.
constexpr size_t squish_line_max = 4094;

struct RunState {
    std::string_view config_path; // as given, a path as file.h has it
    Translator translator;
    ConfigReader config;
    SafeOutput areas;
    Console console;
    std::string records; // translated, not yet written
};

// The compiler's date pads a one-digit day with a space; the banner does not.
std::string build_date() {
    std::string date = __DATE__;
    if (date.size() > 4 && date[4] == ' ') date.erase(4, 1);
    return date;
}

std::string banner_text() {
    std::string banner = "SQUISH.CFG to AREAS.BBS converter v." ECHOXLAT_VERSION;
    banner += " (" + build_date() + " / " __TIME__ ")\n";
    banner += "\t" ECHOXLAT_NOTICE "\n";
    banner += "\t" ECHOXLAT_CONTACT "\n\n";
    return banner;
}

int usage() {
    message("Usage: ECHOXLAT <Squish.cfg file> <\"Sysop Name\"> [-no$]\n"
            "\tSysop name MUST be enclosed in quotes\n"
            "\tUse of the -no$ option will create a \"pure\" AREAS.BBS\n");
    return exit_usage;
}

bool parse_arguments(int argc, char** argv, RunState& run) {
    if (argc == 4 && equals_word(argv[3], "-no$"))
        run.translator.no_dollar = true;
    else if (argc != 3)
        return false;
    run.config_path = argv[1];
    run.translator.sysop_name = argv[2];
    return true;
}

// Text from the command line or the configuration in a message: on a
// terminal as the progress display shows it, so that it can neither drive
// the terminal nor fake a line; redirected, as it is.
std::string shown_text(const Console& console, std::string_view text) {
    if (!console.err_is_terminal) return std::string(text);
    std::string shown;
    show_for_terminal(text, std::numeric_limits<int>::max(), shown);
    return shown;
}

// A file name as messages show it: upper-cased, and made safe as above.
std::string shown_name(const Console& console, std::string_view name) {
    return shown_text(console, ascii_upper(name));
}

// The message keeps its first line as it always was, for the scripts that
// look for it; the second names the file and says why.
int fail_config(RunState& run) {
    finish_progress(run.console);
    const ConfigFailure& f = run.config.failure();
    std::string text = f.opening ? "Could not open" : "Could not read";
    text += " Squish config file " + shown_name(run.console, f.name) + "\n";
    text += shown_name(run.console, f.file) + ": " + f.reason;
    if (!f.included_from.empty())
        text += " (included from " + shown_name(run.console, f.included_from) + " line " +
                std::to_string(f.include_line) + ")";
    message(text + "\n");
    return exit_config_failed;
}

int fail_write(RunState& run) {
    finish_progress(run.console);
    std::string reason = run.areas.reason();
    run.areas.discard();
    message("Could not write AREAS.BBS file\n" + std::string(areas_name) + ": " + reason + "\n");
    return exit_areas_failed;
}

// The message is written where the cursor stands, after any progress text.
int fail_origin_missing(RunState& run) {
    finish_progress(run.console);
    message("Origin must be defined before echoareas in config file " +
            shown_name(run.console, run.config.name()) + "\n");
    run.areas.discard();
    return exit_origin_missing;
}

// A long record is written whole all the same: cutting it anywhere else
// would lose its downlinks, or make a reader take a piece of it for an
// address.  The tag comes from the configuration, so on a terminal it is
// shown as the progress display shows it, unable to drive the terminal.
void warn_long_records(const RunState& run) {
    for (const LongRecord& r : run.translator.long_records) {
        std::string tag = shown_text(run.console, r.tag);
        std::string readers = "GoldED+ reads at most 254 bytes of a line, its CR LF included,";
        if (r.size > squish_line_max)
            readers += " and Squish at most 4,094 before it, and each makes an area of the rest";
        else
            readers += " and makes an area of the rest";
        message("Warning: the AREAS.BBS record of area " + tag + " is " + std::to_string(r.size) +
                " bytes long and cannot be split to fit; " + readers + "\n");
    }
}

// An AREAS.BBS without an origin record is of no use to any reader, and the
// configuration was most likely not the one meant.
void warn_no_origin(const RunState& run) {
    if (run.translator.origin_seen) return;
    message("Warning: the Squish config file " + shown_name(run.console, run.config.name()) +
            " holds no origin line, so AREAS.BBS is empty\n");
}

// write_batch: writes the records gathered so far once they make a batch.
bool write_batch(RunState& run) {
    if (run.records.size() < record_batch) return true;
    if (!run.areas.write(run.records)) return false;
    run.records.clear();
    return true;
}

// Every file of the configuration was closed at its end, so no failure of
// theirs can come after the new AREAS.BBS is in place.
int finish_conversion(RunState& run) {
    if (!run.areas.write(run.records)) return fail_write(run);
    if (!run.areas.commit()) return fail_write(run);
    finish_progress(run.console);
    move_and_clear(run.console);
    warn_long_records(run);
    warn_no_origin(run);
    message("DONE!\n");
    return exit_success;
}

int convert(RunState& run) {
    run.records.reserve(record_batch + 4096);
    for (;;) {
        std::string_view line;
        ReadStatus status = run.config.next(line);
        if (status == ReadStatus::end) return finish_conversion(run);
        if (status == ReadStatus::error) return fail_config(run);
        Translation t = translate_line(line, run.translator, run.records);
        if (t.kind == LineKind::area_before_origin) return fail_origin_missing(run);
        if (t.kind == LineKind::ignored) continue;
        show_progress(run.console, t.kind, t.progress);
        if (!write_batch(run)) return fail_write(run);
    }
}

} // namespace

int run_converter(int argc, char** argv) {
    prepare_process();
    RunState run;
    console_open(run.console);
    clear_screen(run.console);
    std::string banner = banner_text();
    message(banner);
    place_status(run.console, banner);

    if (!parse_arguments(argc, argv, run)) return usage();
    if (!run.config.open(run.config_path)) return fail_config(run);
    // A configuration that stalls would otherwise leave a held-back tag off
    // the screen for as long as it stalls.
    run.config.on_wait([](void* console) { return show_pending(*static_cast<Console*>(console)); },
                       &run.console);
    if (!run.areas.open(areas_name)) {
        message("Could not open AREAS.BBS file\n" + std::string(areas_name) + ": " +
                run.areas.reason() + "\n");
        return exit_areas_failed;
    }
    return convert(run);
}
