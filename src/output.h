// Safe replacement of AREAS.BBS.
//
// The name is resolved once to the directory that holds the real file, and
// everything after acts through that directory, held open.  The new content
// goes to a temporary file there, which is synced and then renamed over the
// file, so a failed or interrupted run leaves the previous file as it was,
// or absent if there was none.
//
// Where a rename cannot take the previous file's place (the file has other
// names that a rename would leave with the old content, the directory only
// appends, cannot be synced or refuses the rename, or the file's metadata
// cannot be given to a new file), the previous file is rewritten from its
// start, once its content is kept and the room for the new content is
// sure.  Runs that commit at the same time take turns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file.h"
#include "output_system.h"

class SafeOutput {
  public:
    SafeOutput() = default;
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;
    // An output that was never committed is discarded.
    ~SafeOutput() { discard(); }

    // open: prepares to replace name.  A symbolic link is followed, so its
    // target gets the new content.  Fails when name exists but is not a
    // regular file this user may write, or when no file can be made in its
    // directory.
    bool open(const char* name);
    // write: writes data out after everything before it; false once any
    // write has failed.
    bool write(std::string_view data);
    // commit: puts the new content in place, by rename or by rewriting the
    // previous file, and makes it durable.  A failure before the new
    // content is in place leaves the target as it was and nothing behind.
    bool commit();
    // reason: why the latest open, write or commit failed, in the system's
    // words, naming the directory where it was the directory that failed,
    // and after a rewrite in place that failed part-way whether the
    // previous content was written back.  Example: "No space left on
    // device; the previous content was written back".
    std::string reason() const;
    // discard: abandons the new content: the temporary file, if any, is
    // closed and removed, and the target is left as it was.
    void discard();
    // After a successful open: the file that the name led to (no_file when
    // there is none yet), the directory that holds it or will, and its
    // name as the system has it, of which the last part is its name there.
    FileId target_file() const { return target_.file.get(); }
    FileId target_dir() const { return target_.dir.get(); }
    const output_system::PathText& target_name() const { return target_.name; }

  private:
    // closed: nothing held.  to_file: the new content goes to a temporary
    // file.  to_memory: it is gathered in memory, since no file can be made
    // beside the previous one.  failed: a write failed.
    enum class State { closed, to_file, to_memory, failed };
    enum class Plan { rename, in_place, place_new };
    enum class Restore { none, done, failed };
    enum class Step { done, failed, again };

    bool fail(bool directory = false);
    Step failed_step(bool directory = false);
    bool found(output_system::Found found);
    bool commit_target();
    Plan decide();
    Step commit_step();
    Step place_new();
    bool rename_over();
    bool rewrite_in_place();

    State state_ = State::closed;
    output_system::Target target_;
    File temp_;                         // the new content, in state to_file
    output_system::PathText temp_name_; // its name, where it has one
    output_system::Bytes staged_;       // the new content, in state to_memory
    uint64_t written_ = 0;
    // Why the latest step failed: the system's error, whether it was the
    // directory's, what stood at the name instead of a file, and whether
    // the previous content was written back.
    int error_ = 0;
    bool dir_error_ = false;
    const char* kind_ = nullptr;
    Restore restore_ = Restore::none;
};

// discard_output_from_signal: removes the temporary file of the output being
// written, if it has a name; files without one go with the process.
// Async-signal-safe.  On Windows, where it runs on a thread of its own, it
// first waits for a commit under way to finish.
void discard_output_from_signal();
