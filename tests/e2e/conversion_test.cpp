// Runs the built echoxlat on small configurations, each in a scratch
// directory of its own, and compares AREAS.BBS, the exit status and both
// output streams byte for byte with the golden files of the case.
//
// ECHOXLAT_E2E_BIN names another program to run in place of the one built
// here, and ECHOXLAT_E2E_LAUNCHER a program to start it with: together they
// run the Windows build under wine.  The cases that need what only POSIX
// has are skipped then.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iconv.h>
#include <initializer_list>
#include <optional>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "build_info.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path data_dir = ECHOXLAT_DATA;

std::string from_environment(const char* name, const char* otherwise) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

const std::string program = from_environment("ECHOXLAT_E2E_BIN", ECHOXLAT_BIN);
const std::string launcher = from_environment("ECHOXLAT_E2E_LAUNCHER", "");
const bool launched = !launcher.empty();

// Big enough for the banner and any message, too small for the AREAS.BBS of
// the write_failure case.
constexpr rlim_t file_size_limit = 2048;

// What the case's AREAS.BBS must be after the run.
enum class Expect {
    golden,    // the case's own AREAS.BBS
    unchanged, // previous.bbs, as it was put there
    absent,    // no AREAS.BBS at all
    directory, // still the directory it was
};

// How the scratch directory differs from a copy of the case's squish.cfg.
enum Setup : unsigned {
    plain = 0,
    previous = 1u << 0,     // AREAS.BBS starts out as previous.bbs
    config_dir = 1u << 1,   // squish.cfg is a directory
    areas_dir = 1u << 2,    // AREAS.BBS is a directory
    symlinked = 1u << 3,    // AREAS.BBS is a link to store/areas.bbs
    locked_dir = 1u << 4,   // the directory is not writable
    unprivileged = 1u << 5, // runs as nobody when the suite runs as root
    size_limit = 1u << 6,   // RLIMIT_FSIZE of file_size_limit bytes
    term_set = 1u << 7,     // TERM names a capable terminal
    hard_linked = 1u << 8,  // AREAS.BBS has a second name, OTHER.BBS
    posix_names = 1u << 9,  // names a file as only POSIX reads it
};

// One command line, the program's name left out.
using Args = std::vector<std::string>;

struct Case {
    const char* name;
    const char* data; // folder under tests/data/e2e
    // Each command line is run on its own and must leave the same.
    std::vector<Args> runs;
    int status;
    Expect areas;
    unsigned setup = plain;
    mode_t mode = 0; // permission bits given to the previous AREAS.BBS
    // Folder whose configuration files the scratch directory starts with,
    // when they are another case's.
    const char* files = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Args normal_args = {"squish.cfg", "Sysop Name"};
const std::vector<Args> normal = {normal_args};

// The runs of a case with one command line.
std::vector<Args> args(std::initializer_list<const char*> list) {
    return {Args(list.begin(), list.end())};
}

const Case cases[] = {
    // Conversions that succeed.
    {"WorkedExample", "worked_example", normal, 0, Expect::golden},
    {"WorkedExampleWithTermSet", "worked_example", normal, 0, Expect::golden, term_set},
    {"NodeListQualified", "qualify", normal, 0, Expect::golden},
    {"PrefixesStack", "prefixes", normal, 0, Expect::golden},
    {"NoDollar", "no_dollar", args({"squish.cfg", "Sysop Name", "-no$"}), 0, Expect::golden},
    {"NoDollarCaseIgnored",
     "no_dollar",
     {{"squish.cfg", "Sysop Name", "-NO$"}, {"squish.cfg", "Sysop Name", "-No$"}},
     0,
     Expect::golden},
    {"CommentsIgnored", "comments", normal, 0, Expect::golden},
    {"OriginVariants", "origins", args({"squish.cfg", "  Joe  Sysop  "}), 0, Expect::golden},
    {"AreaFields", "area_fields", normal, 0, Expect::golden},
    {"EmptyConfig", "empty_config", normal, 0, Expect::golden},
    {"CommentsOnlyWarned", "comments_only", normal, 0, Expect::golden, previous},
    {"OriginWithoutAreas", "origin_only", normal, 0, Expect::golden},
    {"LastLineWithoutLineFeed", "no_final_lf", normal, 0, Expect::golden},
    {"CtrlZAfterLastLine", "ctrl_z", normal, 0, Expect::golden},
    {"CtrlZInsideLine", "ctrl_z_mid_line", normal, 0, Expect::golden},
    {"CarriageReturnsDropped", "carriage_returns", normal, 0, Expect::golden},
    {"LongLineReadWhole", "long_line", normal, 0, Expect::golden},
    {"NumbersBeyond16Bits", "big_numbers", normal, 0, Expect::golden},
    {"TabEndsOption", "tab_after_option", normal, 0, Expect::golden},
    {"PrimaryWithoutNodeList", "primary_without_nodes", normal, 0, Expect::golden},
    {"RealWorldConfiguration", "real_world", normal, 0, Expect::golden},
    {"ByteOrderMarkSkipped", "byte_order_mark", normal, 0, Expect::golden},
    {"ListsLongerThanSquishReadsSplit", "long_record", normal, 0, Expect::golden},
    {"RecordsAtTheLineLimit", "line_limit", normal, 0, Expect::golden},
    {"SplitCompletedFromPrimary", "split_primary", normal, 0, Expect::golden},
    {"SplitCompletedWithoutPrimary", "split_no_primary", normal, 0, Expect::golden},
    {"DescriptionsCarried", "descriptions", normal, 0, Expect::golden},
    {"UnsplittableRecordsWarned", "unsplittable", normal, 0, Expect::golden},
    {"IncludesNested", "include_nested", normal, 0, Expect::golden},
    {"IncludeFromCurrentThenIncludingDirectory", "include_relative",
     args({"conf/squish.cfg", "Sysop Name"}), 0, Expect::golden},
    {"OriginInIncludedFile", "include_origin", normal, 0, Expect::golden},
    {"IncludedFileWithCtrlZAndByteOrderMark", "include_ctrl_z_bom", normal, 0, Expect::golden},
    {"IncludesSixteenDeep", "include_deep", args({"l01.cfg", "Sysop Name"}), 0, Expect::golden},
    {"IncludeWithColonBesideIncluder", "include_colon", args({"conf/squish.cfg", "Sysop Name"}), 0,
     Expect::golden, posix_names},
    // Squish would read its areas from elsewhere, or not from a file.
    {"AreasBbsElsewhereOrInactive", "areas_bbs_elsewhere", normal, 0, Expect::golden, previous},
    // A Windows program has the name in the configuration's code page by
    // then, so stderr.windows holds no warning.
    {"Utf8NameBeside8BitTextWarned", "utf8_name_8bit_config",
     args({"squish.cfg", "J\xc3\xb6rg \xd0\x92\xd0\xb0\xd1\x81\xd1\x8f"}), 0, Expect::golden},
    {"Utf8NameBesideUtf8Text", "utf8_name_utf8_config",
     args({"squish.cfg", "J\xc3\xb6rg \xd0\x92\xd0\xb0\xd1\x81\xd1\x8f"}), 0, Expect::golden},
    {"EightBitBytesPassThrough", "eight_bit_bytes", args({"squish.cfg", "J\xf6rg \xc3\xa9\xff"}), 0,
     Expect::golden},
    {"LongerPreviousReplaced", "replace_previous", normal, 0, Expect::golden, previous},
    {"PermissionBitsKept", "replace_previous", normal, 0, Expect::golden, previous, 0604},
    {"SymlinkKeptTargetWritten", "replace_previous", normal, 0, Expect::golden,
     previous | symlinked},
    // A rename cannot keep every name, or cannot be made: rewritten in place.
    {"SecondNameRewrittenInPlace", "replace_previous", normal, 0, Expect::golden,
     previous | hard_linked},
    {"DirectoryNotWritable", "replace_previous", normal, 0, Expect::golden,
     previous | unprivileged | locked_dir, 0666},

    // Status 1: the configuration.
    {"MissingConfig", "missing_config", args({"dir.d/Sq_uish-\xc3\xb1\xe4.cfg", "Sysop Name"}), 1,
     Expect::absent},
    {"ConfigIsDirectory", "config_is_directory", normal, 1, Expect::unchanged,
     previous | config_dir},
    {"IncludedFileMissing", "include_missing", normal, 1, Expect::unchanged, previous},
    {"IncludeWithoutName", "include_no_name", normal, 1, Expect::absent},
    {"IncludeLoop", "include_loop", normal, 1, Expect::unchanged, previous},
    {"IncludeOfItself", "include_self", normal, 1, Expect::absent},
    {"IncludesSeventeenDeep", "include_too_deep", normal, 1, Expect::unchanged, previous, 0,
     "include_deep"},

    // Status 2: AREAS.BBS, checked before a line is read (the configuration
    // of these cases would give status 3).
    {"AreasIsDirectory", "areas_is_directory", normal, 2, Expect::directory, areas_dir, 0,
     "areas_not_writable"},
    {"AreasReadOnly", "areas_not_writable", normal, 2, Expect::unchanged, previous | unprivileged,
     0444},
    {"DirectoryNotWritableNoPrevious", "dir_not_writable", normal, 2, Expect::absent,
     unprivileged | locked_dir},
    {"WriteFailure", "write_failure", normal, 2, Expect::absent, size_limit},
    {"WriteFailureKeepsPrevious", "write_failure", normal, 2, Expect::unchanged,
     previous | size_limit},

    // Status 2: AREAS.BBS is one of the run's own inputs, found while the
    // configuration is read.
    {"AreasBbsRelative", "areas_bbs_relative", normal, 2, Expect::unchanged, previous},
    {"AreasBbsRelativeNoPrevious", "areas_bbs_relative", normal, 2, Expect::absent},
    {"AreasBbsAbsolute", "areas_bbs_absolute", normal, 2, Expect::unchanged,
     previous | posix_names},
    {"AreasBbsAfterBlanksWithComment", "areas_bbs_blanks", normal, 2, Expect::unchanged, previous},
    {"AreasBbsInIncludedFile", "areas_bbs_included", normal, 2, Expect::unchanged, previous},
    {"AreasBbsThroughLink", "areas_bbs_symlink", normal, 2, Expect::unchanged,
     previous | symlinked},
    {"AreasBbsSecondName", "areas_bbs_second_name", normal, 2, Expect::unchanged,
     previous | hard_linked},
    {"AreasBbsWithoutEchoArea", "areas_bbs_no_areas", normal, 2, Expect::unchanged, previous},
    {"ConfigIsAreas", "config_is_areas", args({"AREAS.BBS", "Sysop Name"}), 2, Expect::unchanged,
     previous},
    {"IncludedFileIsAreas", "include_areas", normal, 2, Expect::unchanged, previous},

    // Status 3.
    {"AreaBeforeOrigin", "area_before_origin", normal, 3, Expect::absent},
    {"AreaBeforeOriginKeepsPrevious", "area_before_origin", normal, 3, Expect::unchanged, previous},

    // Status 255.
    {"UsageNoArguments", "usage", args({}), 255, Expect::absent},
    {"UsageOneArgument", "usage", args({"squish.cfg"}), 255, Expect::absent},
    {"UsageFourArguments", "usage", args({"squish.cfg", "Sysop Name", "-no$", "x"}), 255,
     Expect::absent},
    {"UsageNameWithoutQuotes", "usage", args({"squish.cfg", "Sysop", "Name"}), 255,
     Expect::unchanged, previous},
    {"UsageThirdNotNoDollar", "usage", args({"squish.cfg", "Sysop Name", "-no$x"}), 255,
     Expect::absent},
    {"UsageNameNotAName",
     "usage",
     {{"squish.cfg", "--help"},
      {"squish.cfg", "-h"},
      {"squish.cfg", "-no$"},
      {"squish.cfg", "-no$", "-no$"},
      {"squish.cfg", ""},
      {"squish.cfg", " \t "}},
     255,
     Expect::unchanged,
     previous},
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.flush()) << path;
}

// Every entry under dir, with a letter for its kind, so that a stray
// temporary file or a link turned into a file both show.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        fs::file_status st = entry.symlink_status();
        char kind = fs::is_symlink(st) ? 'l' : fs::is_directory(st) ? 'd' : 'f';
        names.insert(fs::relative(entry.path(), dir).string() + " " + kind);
    }
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class Scratch {
  public:
    Scratch() {
        std::string name = (fs::temp_directory_path() / "echoxlat-e2e-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw fs::filesystem_error("mkdtemp", name, {});
        root_ = name;
        fs::create_directory(work());
    }
    ~Scratch() {
        std::error_code ec;
        fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& root() const { return root_; }
    fs::path work() const { return root_ / "work"; } // the program's current directory

  private:
    fs::path root_;
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args;
    bool unprivileged = false;
    bool size_limit = false;
    const char* term = nullptr;
};

uid_t nobody_uid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

gid_t nobody_gid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

// Wine reads its command line as UTF-8 and hands a Windows program the
// arguments as Unicode.  The program opens the configuration by that name,
// and, having no console, shows it in the OEM code page, 437 in the locale
// set below; the other arguments it takes in that code page too, as a
// console would have them typed.  Sending each byte as the character it
// stands for there brings the program the very bytes an operator would
// type.
std::string for_wine(const std::string& arg, const char* code_page) {
    iconv_t to_utf8 = iconv_open("UTF-8", code_page);
    if (to_utf8 == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert from " << code_page;
        return arg;
    }
    std::string in = arg, utf8(4 * arg.size(), '\0');
    char* from = in.data();
    char* to = utf8.data();
    size_t from_left = in.size(), to_left = utf8.size();
    if (iconv(to_utf8, &from, &from_left, &to, &to_left) == static_cast<size_t>(-1))
        ADD_FAILURE() << testing::PrintToString(arg) << " is not all " << code_page;
    iconv_close(to_utf8);
    utf8.resize(utf8.size() - to_left);
    return utf8;
}

// A Windows program ends the lines of its log and messages in CR LF; they
// are compared as lines.
std::string lines_of_windows(const std::string& text) {
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a line ends in LF alone: " << testing::PrintToString(text);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return lines;
}

// Runs echoxlat in the scratch work directory with no standard input and
// both outputs in files beside it, so that neither is a terminal.
Result run_program(const Scratch& scratch, const Launch& launch) {
    std::vector<std::string> arg_text;
    if (launched)
        arg_text = {launcher, program};
    else
        arg_text = {"echoxlat"};
    for (const std::string& a : launch.args)
        arg_text.push_back(launched ? for_wine(a, "CP437") : a);
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "TERM=", 5) != 0 && !(launched && strncmp(*e, "LC_ALL=", 7) == 0))
            env_text.emplace_back(*e);
    // In a locale that is not UTF-8, wine drops the high bit of each byte.
    if (launched) env_text.emplace_back("LC_ALL=C.UTF-8");
    if (launch.term) env_text.push_back(std::string("TERM=") + launch.term);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out_path = (scratch.root() / "stdout").string();
    const std::string err_path = (scratch.root() / "stderr").string();
    const std::string work = scratch.work().string();
    // Wine will not run for a user that does not own its prefix, and what
    // stands in a Windows program's way is the read-only attribute, which
    // wine gives any file without write permission, root's included.
    const bool drop = launch.unprivileged && geteuid() == 0 && !launched;
    const uid_t uid = drop ? nobody_uid() : 0;
    const gid_t gid = drop ? nobody_gid() : 0;

    // The build tree may sit where nobody cannot reach, such as a private
    // temporary directory, so that user runs a copy from the scratch root.
    std::string binary = launched ? launcher : program;
    if (drop) {
        const fs::path copy = scratch.root() / "echoxlat";
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        fs::permissions(scratch.root(), fs::perms(0711));
        binary = copy.string();
    }

    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return {};
    }
    if (pid == 0) {
        // Only async-signal-safe calls in the child.
        setsid();
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(125);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        umask(022);
        if (chdir(work.c_str()) != 0) _exit(125);
        if (launch.size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {file_size_limit, file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(125);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    // A hang guard only: a run takes milliseconds.
    int wstatus = 0;
    for (int waited_ms = 0;; waited_ms += 5) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return {};
        }
        if (waited_ms > 60'000) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "echoxlat did not finish within a minute";
            break;
        }
        usleep(5'000);
    }

    Result result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 1000 + WTERMSIG(wstatus);
    result.out = read_file(out_path).value_or("");
    result.err = read_file(err_path).value_or("");
    if (launched) {
        result.out = lines_of_windows(result.out);
        result.err = lines_of_windows(result.err);
    }
    if (result.status == 125 || result.status == 127)
        ADD_FAILURE() << "the child could not be prepared or started (status " << result.status
                      << ")";
    return result;
}

// Checks the four banner lines and gives what standard error holds after
// them.
std::string after_banner(const std::string& err) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t lf = err.find('\n', pos);
        if (lf == std::string::npos) {
            ADD_FAILURE() << "standard error ends inside the banner: "
                          << testing::PrintToString(err);
            return err;
        }
        lines.push_back(err.substr(pos, lf - pos));
        pos = lf + 1;
    }
    static const std::regex title(
        R"(SQUISH\.CFG to AREAS\.BBS converter v\.)" +
        std::regex_replace(ECHOXLAT_VERSION, std::regex(R"(\.)"), R"(\.)") +
        " "
        R"(\((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([1-9]|[12][0-9]|3[01]) [0-9]{4})"
        R"( / ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\))");
    EXPECT_TRUE(std::regex_match(lines[0], title)) << testing::PrintToString(lines[0]);
    EXPECT_TRUE(lines[1].starts_with('\t')) << testing::PrintToString(lines[1]);
    EXPECT_TRUE(lines[2].starts_with('\t')) << testing::PrintToString(lines[2]);
    EXPECT_EQ(lines[3], "");
    return err.substr(pos);
}

void expect_no_escape(const Result& r) {
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escape byte on standard output";
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "escape byte on standard error";
}

// Why a case cannot hold for a Windows program run under wine, or null.
const char* windows_skip_reason(const Case& c) {
    if (c.setup & locked_dir)
        return "Windows ignores a directory's read-only attribute when files are created in it";
    if (c.setup & size_limit)
        return "a file size limit would bind wine's own server too, and Windows has none";
    if (c.mode != 0 && !(c.setup & unprivileged))
        return "Windows keeps no POSIX permission bits across the replacement";
    if (c.setup & posix_names)
        return "Windows reads a name such as a:b.cfg or /proc/self/cwd otherwise than POSIX";
    return nullptr;
}

// The files of a case folder that hold what a run must leave, rather than
// what it starts with.
bool is_golden(const std::string& name) {
    return name == "AREAS.BBS" || name == "stdout" || name.starts_with("stderr");
}

class Conversion : public testing::TestWithParam<Case> {};

// check_run: runs the program with one command line of case c in a scratch
// directory of its own, and checks what it leaves.
void check_run(const Case& c, const Args& args) {
    const fs::path in = data_dir / c.data;
    Scratch scratch;
    const fs::path work = scratch.work();
    const fs::path areas = work / "AREAS.BBS";

    // Every file of the case but its goldens, folders too: squish.cfg and
    // whatever it includes.
    for (const auto& entry : fs::directory_iterator(c.files ? data_dir / c.files : in)) {
        if (is_golden(entry.path().filename().string())) continue;
        fs::copy(entry.path(), work / entry.path().filename(), fs::copy_options::recursive);
    }
    if (c.setup & config_dir) fs::create_directory(work / "squish.cfg");
    // Where the content of AREAS.BBS lives.
    fs::path target = areas;
    if (c.setup & symlinked) {
        fs::create_directory(work / "store");
        fs::create_symlink("store/areas.bbs", areas);
        target = work / "store/areas.bbs";
    }
    if (c.setup & previous) fs::copy_file(data_dir / "previous.bbs", target);
    if (c.setup & hard_linked) fs::create_hard_link(target, work / "OTHER.BBS");
    if (c.mode != 0) {
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    if (c.setup & areas_dir) {
        fs::create_directory(areas);
        write_file(areas / "inside", "left alone\n");
    }
    if (c.setup & locked_dir) {
        ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    } else if (c.setup & unprivileged) {
        // Only the file itself stands in the way.
        ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    }

    const std::set<std::string> before = listing(work);
    const mode_t mode_before = mode_of(target);

    Launch launch;
    launch.args = args;
    launch.unprivileged = c.setup & unprivileged;
    launch.size_limit = c.setup & size_limit;
    launch.term = (c.setup & term_set) ? "xterm" : nullptr;
    const Result r = run_program(scratch, launch);

    EXPECT_EQ(r.status, c.status);
    const std::string err = after_banner(r.err);
    // A message that gives the system's reason has the Windows text there.
    std::optional<std::string> want_err = read_file(in / "stderr");
    if (launched && fs::exists(in / "stderr.windows")) want_err = read_file(in / "stderr.windows");
    ASSERT_TRUE(want_err.has_value()) << "no stderr golden in " << in;
    EXPECT_EQ(err, *want_err);
    EXPECT_EQ(r.out, read_file(in / "stdout").value_or(""));
    expect_no_escape(r);

    std::set<std::string> want_listing = before;
    switch (c.areas) {
    case Expect::golden:
        EXPECT_EQ(read_file(target), read_file(in / "AREAS.BBS").value());
        if (c.setup & hard_linked) {
            EXPECT_EQ(read_file(work / "OTHER.BBS"), read_file(in / "AREAS.BBS").value());
        }
        if (!(c.setup & symlinked)) want_listing.insert("AREAS.BBS f");
        break;
    case Expect::unchanged:
        EXPECT_EQ(read_file(target), read_file(data_dir / "previous.bbs").value());
        break;
    case Expect::absent:    // the listing shows it was not created
    case Expect::directory: // the listing shows it and its content intact
        break;
    }
    if (c.setup & symlinked) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(areas)));
        EXPECT_EQ(fs::read_symlink(areas), "store/areas.bbs");
    }
    if (mode_before != 0) {
        EXPECT_EQ(mode_of(target), mode_before) << "permission bits changed";
    }
    // No temporary file left behind, nothing replaced by something else.
    EXPECT_EQ(listing(work), want_listing);
}

TEST_P(Conversion, LeavesExpectedFilesAndOutput) {
    const Case& c = GetParam();
    if (launched && windows_skip_reason(c)) GTEST_SKIP() << windows_skip_reason(c);
    ASSERT_FALSE(c.runs.empty()) << "a case without a command line";
    for (const Args& args : c.runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        check_run(c, args);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversion, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& each) { return each.param.name; });

// A line far longer than any buffer of the old reader, built here rather
// than kept as a fixture of 100 kB: read whole, and written as records that
// each fit a line and together hold the whole list.
TEST(ConversionHugeLine, HundredThousandCharactersReadWhole) {
    std::string nodes;
    for (int n = 0; nodes.size() < 100'000; ++n) nodes += "2:5020/" + std::to_string(n) + " ";
    nodes += "1:1/1";
    Scratch scratch;
    write_file(scratch.work() / "squish.cfg",
               "Origin O\nEchoArea HUGE C:\\HUGE " + nodes + "\nEchoArea AFTER C:\\AFTER\n");

    Launch launch;
    launch.args = normal_args;
    const Result r = run_program(scratch, launch);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "DONE!\n");
    EXPECT_EQ(r.out, "O ! Sysop Name\nHUGE\nAFTER\n");
    expect_no_escape(r);
    const std::string areas = read_file(scratch.work() / "AREAS.BBS").value_or("");
    const std::string origin = "O ! Sysop Name\r\n";
    const std::string head =
        "C:\\HUGE" + std::string(18, ' ') + " HUGE" + std::string(14, ' ') + " ";
    const std::string after =
        "C:\\AFTER" + std::string(17, ' ') + " AFTER" + std::string(13, ' ') + " \r\n";
    ASSERT_TRUE(areas.starts_with(origin) && areas.ends_with(after));
    std::string joined;
    size_t records = 0;
    for (size_t at = origin.size(), end; at < areas.size() - after.size(); at = end + 2) {
        end = areas.find("\r\n", at);
        ASSERT_LE(end + 2 - at, 254u);
        ASSERT_EQ(areas.substr(at, head.size()), head);
        joined +=
            (joined.empty() ? "" : " ") + areas.substr(at + head.size(), end - at - head.size());
        ++records;
    }
    EXPECT_EQ(joined, nodes);
    EXPECT_GT(records, 400u);
}

} // namespace
