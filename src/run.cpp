// The run of the program: the command line, the banner, the loop that reads,
// translates and writes, and the messages and exit status it ends with.
#include "run.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "build_info.h"
#include "config_reader.h"
#include "console.h"
#include "output.h"
#include "own_input.h"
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

// Where a line of the configuration stands, for a warning.
struct LinePlace {
    std::string file; // as written
    size_t line;
};

struct RunState {
    std::string_view config_path; // as given, a path as file.h has it
    Translator translator;
    ConfigReader config;
    SafeOutput areas;
    Console console;
    std::string records;      // translated, not yet written
    size_t files_checked = 0; // of config.opened(), those compared with AREAS.BBS
    bool area_seen = false;
    std::vector<LinePlace> later_origins; // origin lines after the first
    // The sysop name is UTF-8 and not plain ASCII, and some line of the
    // configuration is 8-bit text that is not UTF-8.
    bool name_utf8 = false;
    bool config_8bit = false;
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

// No sysop's name begins with a dash: such a word is an option, or the
// name was left out ("-no$", "--help").  An empty or blank one, as an unset
// variable of a script gives, names no one.
bool is_sysop_name(std::string_view name) {
    return skip_whitespace(name, 0) < name.size() && !name.starts_with('-');
}

bool has_8bit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

bool parse_arguments(int argc, char** argv, RunState& run) {
    if (argc == 4 && equals_word(argv[3], "-no$"))
        run.translator.no_dollar = true;
    else if (argc != 3)
        return false;
    if (!is_sysop_name(argv[2])) return false;
    run.config_path = argv[1];
    run.translator.sysop_name = argv[2];
    // Windows has already made the name the configuration's code page.
#ifndef _WIN32
    run.name_utf8 = has_8bit(argv[2]) && valid_utf8(argv[2]);
#endif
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
// look for it; the second names the file, as it was typed, and says why.
int fail_config(RunState& run) {
    finish_progress(run.console);
    const ConfigFailure& f = run.config.failure();
    std::string text = f.opening ? "Could not open" : "Could not read";
    text += " Squish config file " + shown_name(run.console, f.name) + "\n";
    text += shown_text(run.console, f.file) + ": " + f.reason;
    if (!f.included_from.empty())
        text += " (included from " + shown_text(run.console, f.included_from) + " " +
                line_text(f.include_line) + ")";
    message(text + "\n");
    return exit_config_failed;
}

// AREAS.BBS is one of the run's own inputs: the new content is dropped
// before anything of it is in place, and cause says which input.
int fail_own_input(RunState& run, const std::string& cause) {
    finish_progress(run.console);
    run.areas.discard();
    message("Could not open AREAS.BBS file\n" + std::string(areas_name) + ": " + cause + "\n");
    return exit_areas_failed;
}

// check_opened: compares each file of the configuration opened since the
// last call with AREAS.BBS; true when none is it.
bool check_opened(RunState& run, std::string& cause) {
    const std::vector<OpenedFile>& opened = run.config.opened();
    for (; run.files_checked < opened.size(); ++run.files_checked) {
        const OpenedFile& f = opened[run.files_checked];
        if (!f.keyed || !is_areas_file(run.areas, f.key)) continue;
        if (f.included_from.empty())
            cause = "the Squish config file " + shown_text(run.console, f.name) + " is this file";
        else
            cause = shown_text(run.console, f.included_from) + " " + line_text(f.include_line) +
                    " includes this file";
        return false;
    }
    return true;
}

// check_areas_bbs: true unless line is an AreasBBS line that names
// AREAS.BBS, whose areas Squish would then read from what this run writes.
bool check_areas_bbs(RunState& run, std::string_view line, std::string& cause) {
    std::string_view name;
    if (!areas_bbs_target(line, name) || !names_areas(run.areas, name)) return true;
    cause = shown_text(run.console, run.config.file_name()) + " " +
            line_text(run.config.line_number()) +
            " has Squish read its areas from this file (AreasBBS)";
    return false;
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
            shown_name(run.console, run.config.name()) + "\n" +
            shown_text(run.console, run.config.file_name()) + ": " +
            line_text(run.config.line_number()) + " is an echo area before any origin line\n");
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

// Squish and GoldED+ take only the first line of AREAS.BBS for the origin,
// and read every other origin record as an area whose tag is its second
// word.
void warn_later_origins(const RunState& run) {
    for (const LinePlace& p : run.later_origins)
        message("Warning: " + shown_text(run.console, p.file) + " " + line_text(p.line) +
                " is an origin line after the first; readers take only the first origin record"
                " and read this one as an area\n");
}

// An origin and no area is what a configuration of another program gives,
// one whose keywords include a word that begins with "origin".
void warn_no_area(const RunState& run) {
    if (!run.translator.origin_seen || run.area_seen) return;
    message("Warning: the Squish config file " + shown_name(run.console, run.config.name()) +
            " holds no echo area, so AREAS.BBS holds none\n");
}

// The text of AREAS.BBS is bytes that each reader shows in the code page of
// its own system; a name in UTF-8 beside text in CP866 shows as garbage in
// one or the other.
void warn_mixed_text(const RunState& run) {
    if (!run.name_utf8 || !run.config_8bit) return;
    message("Warning: the sysop name is UTF-8, but the Squish config file " +
            shown_name(run.console, run.config.name()) +
            " holds 8-bit text that is not, so AREAS.BBS mixes two code pages; give the name"
            " in the config file's own, as \"$(echo 'Name' | iconv -t CP866)\" does for CP866\n");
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
    warn_later_origins(run);
    warn_no_origin(run);
    warn_no_area(run);
    warn_mixed_text(run);
    message("DONE!\n");
    return exit_success;
}

// Every file of the configuration is compared with AREAS.BBS as soon as it
// is opened, before its first line counts, even one that ends the run.
int convert(RunState& run) {
    run.records.reserve(record_batch + 4096);
    std::string cause;
    for (;;) {
        std::string_view line;
        ReadStatus status = run.config.next(line);
        if (!check_opened(run, cause)) return fail_own_input(run, cause);
        if (status == ReadStatus::end) return finish_conversion(run);
        if (status == ReadStatus::error) return fail_config(run);
        if (!check_areas_bbs(run, line, cause)) return fail_own_input(run, cause);
        if (run.name_utf8 && !run.config_8bit)
            run.config_8bit = has_8bit(line) && !valid_utf8(line);
        bool first_origin = !run.translator.origin_seen;
        Translation t = translate_line(line, run.translator, run.records);
        if (t.kind == LineKind::area_before_origin) return fail_origin_missing(run);
        if (t.kind == LineKind::ignored) continue;
        if (t.kind == LineKind::area) run.area_seen = true;
        if (t.kind == LineKind::origin && !first_origin)
            run.later_origins.push_back({run.config.file_name(), run.config.line_number()});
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
