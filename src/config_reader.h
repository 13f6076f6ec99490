// The configuration reader: a Squish configuration read as DOS text, line by
// line, with its Include lines followed.  The files themselves are opened
// and read through the file layer (file.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "file.h"

// Where the bytes come from: an open file in the program, memory in the
// tests.  Returns the number of bytes read, 0 at the end, -1 on an error.
using ReadFunction = ssize_t (*)(void* source, char* buffer, size_t size);

enum class ReadStatus { line, end, error };

// LineReader hands out the lines of a DOS text stream: every CR byte is
// dropped wherever it stands, a Ctrl-Z byte ends the input, and an LF ends a
// line without being part of it.  A last line without LF still counts.
// Lines may be up to max_line bytes long (CRs not counted); only a line that
// spans two blocks is copied, so memory follows the longest line, not the
// file, and a longer line is an error rather than a run out of memory.  The
// source is read only when a line is wanted, so nothing after a Ctrl-Z is
// asked of a pipe.
//
// A regular file that has another size or modification time at its end than
// it had when it was opened was changed while it was read, and what was read
// of it may be any mix of old and new: that too is an error.
class LineReader {
  public:
    static constexpr size_t default_block = 64 * 1024;
    static constexpr size_t max_line = 1024 * 1024;

    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // open: opens path (a path as file.h has it) for reading; false, with
    // error() and reason() set, when it cannot.
    bool open(const std::string& path);
    // attach: reads through read(source, ...) instead of a file, block
    // bytes at most at a time.
    void attach(ReadFunction read, void* source, size_t block = default_block);
    // close: closes the file; false, with reason() set, when closing fails.
    bool close();
    // on_wait: has hook(context) called before a read of the opened file
    // that would wait: one that is no regular file and has no data ready.
    // The hook returns after how many milliseconds of waiting it wants to
    // be called again, or a number below 0 for no more calls before the
    // read.  Windows cannot ask that of a file, so there it is never called.
    void on_wait(int (*hook)(void*), void* context);

    // next: on ReadStatus::line, line holds the next line, valid until the
    // following call.  Then ReadStatus::end once, or ReadStatus::error when
    // reading fails, a line is too long or the file changed; reason() says
    // which.
    ReadStatus next(std::string_view& line);
    // line_number: how many lines next has handed out: the number of the
    // latest one, counted from 1.
    size_t line_number() const { return line_number_; }
    // drop_line: gives back the memory of the line handed out last, which
    // must not be used any more.  A reader that waits while others are read
    // then holds no long line.
    void drop_line();
    // reason: why the latest open, read or close failed, in the system's
    // words, or the reader's own for a line too long or a file changed.
    // Example: "line 12 is longer than 1 MiB".
    const std::string& reason() const { return reason_; }
    // error: the system's error behind a failed open, as last_error() has it.
    int error() const { return error_; }
    // file: the file open for reading, or no_file.
    FileId file() const { return file_.get(); }

  private:
    // Where the line being read stands: no bytes of it are in carry_ yet;
    // its start is in carry_, CRs removed, as it spans blocks; or carry_ is
    // the line handed out last, to be emptied at the next call.
    enum class Carry { none, open, handed };

    std::string_view finish(std::string_view raw);
    bool refill();
    bool take(std::string_view& line, ReadStatus& status);
    ReadStatus hand_out(std::string_view text, std::string_view& line);
    ReadStatus hand_out_carry(std::string_view& line);
    ReadStatus fail(std::string reason);
    ReadStatus at_input_end();
    ReadStatus too_long();
    void wait_for_data();

    File file_;
    int (*wait_hook_)(void*) = nullptr;
    void* wait_context_ = nullptr;
    ReadFunction read_ = nullptr;
    void* source_ = nullptr;
    size_t block_size_ = default_block;
    std::string block_;
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    std::string carry_;
    Carry carry_state_ = Carry::none;
    std::string scrubbed_; // a line with CRs inside it, CRs removed
    size_t line_number_ = 0;
    std::string reason_;
    int error_ = 0;
    // What the file was like when it was opened; anything but a regular
    // file (a pipe, a terminal, a device) may make a read wait.
    FileState opened_;
};

// include_target: whether line is an Include line: after any whitespace, the
// word "include", letters in any case, then whitespace, a ';' or the end.
// name is then the next word, up to a blank, a tab, a ';' or the end, and is
// empty when the line names no file.  Examples: "  INCLUDE more.cfg ; areas"
// gives true and "more.cfg"; "Include" gives true and ""; "Included x" and
// "; include x" give false.
bool include_target(std::string_view line, std::string_view& name);

// line_text: a line's number as messages name it.  Example: 12 gives
// "line 12".
std::string line_text(size_t number);

// areas_bbs_target: whether line is an AreasBBS line, which has Squish read
// its areas from the file it names as well as from its EchoArea lines: as
// include_target has it, with the word "areasbbs".  Examples:
// " \tAREASBBS\tareas.bbs ; list" gives true and "areas.bbs";
// "AreasBBSx y" and ";AreasBBS y" give false.
bool areas_bbs_target(std::string_view line, std::string_view& name);

// A file of the configuration, as it was opened: which file it is, and
// where it was named.
struct OpenedFile {
    bool keyed = false; // whether key is known
    FileKey key;
    std::string name; // as written, or for the configuration as messages show it
    // The file whose Include line named it, as written, and that line's
    // number; empty and 0 for the configuration itself.
    std::string included_from;
    size_t include_line = 0;
};

// Why reading the configuration stopped: what the messages say.  Files are
// named as written in the Include line, and the configuration itself as
// ConfigReader::name() gives it.
struct ConfigFailure {
    bool opening = false; // a file could not be opened, rather than read
    std::string name;     // that file, as written; empty for an Include line without one
    std::string file;     // the file the reason is about, as written
    std::string reason;   // in the system's words, or the reader's own
    // The file whose Include line named file, as written, and that line's
    // number; empty and 0 for the configuration itself.
    std::string included_from;
    size_t include_line = 0;
};

// ConfigReader hands out the lines of a Squish configuration with its
// Include lines followed, as Squish does: the included file's lines come in
// place of the Include line, read by the same rules (its own Ctrl-Z ends
// only that file, a byte order mark at its start is skipped), and may
// include files in turn, up to max_depth deep.  A relative name is taken
// from the current directory and, when no such file is there, from the
// directory of the file that holds the Include line.
class ConfigReader {
  public:
    static constexpr size_t max_depth = 16;

    // open: opens the configuration at path (a path as file.h has it);
    // false, with failure() set, when it cannot.
    bool open(std::string_view path);
    // name: the configuration's name as messages show it.
    const std::string& name() const { return name_; }
    // file_name, line_number: where the line handed out last stands: its
    // file, named as failures name it, and its number there.
    const std::string& file_name() const { return files_.back()->name; }
    size_t line_number() const { return files_.back()->reader.line_number(); }
    // opened: every file opened so far, the configuration first, in the
    // order they were opened, also those closed since.
    const std::vector<OpenedFile>& opened() const { return opened_; }
    // next: as LineReader::next, over the configuration and every file it
    // includes.  Each file is closed at its end; ReadStatus::end comes once
    // all are closed, and ReadStatus::error with failure() set.
    ReadStatus next(std::string_view& line);
    const ConfigFailure& failure() const { return failure_; }
    // on_wait: as LineReader::on_wait, for every file of the configuration,
    // those opened later included.
    void on_wait(int (*hook)(void*), void* context);

  private:
    struct Source {
        LineReader reader;
        std::string name; // as written, or for the configuration as messages show it
        std::string path; // as opened
        size_t include_line = 0;
    };

    bool open_file(std::string_view name, const std::string& path, size_t include_line, int& error);
    bool include(std::string_view name);
    ReadStatus fail_in_top(bool opening, std::string name, std::string reason);

    std::vector<std::unique_ptr<Source>> files_; // the configuration, then what it includes
    std::vector<OpenedFile> opened_;
    std::string name_;
    ConfigFailure failure_;
    int (*wait_hook_)(void*) = nullptr;
    void* wait_context_ = nullptr;
};
