// Safe replacement of AREAS.BBS.
//
// The new content goes to a temporary file beside the real target, which is
// synced and then renamed over it, so a failed or interrupted run leaves the
// previous file as it was, or absent if there was none.
//
// Where a rename cannot take the previous file's place (its directory is
// not writable or appends only, a sticky directory holds another owner's
// file, the file has other names that a rename would leave with the old
// content, or its metadata cannot be given to a new file), the new content
// is held in memory and written over the previous file from its start, once
// the room for it is sure.  Runs that commit at the same time take turns.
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
    // regular file this user may write, or when it does not exist and no
    // file can be created in its directory.
    bool open(const char* name);
    // write: writes data out after everything before it; false once any
    // write has failed.
    bool write(std::string_view data);
    // commit: puts the new content in place, by rename or by rewriting the
    // previous file, and makes it durable.  A failure before the new
    // content is in place leaves the target as it was and nothing behind.
    bool commit();
    // reason: why the latest open, write or commit failed, in the system's
    // words, and after a rewrite in place that failed part-way whether the
    // previous content was written back.  Example: "No space left on
    // device; the previous content was written back".
    std::string reason() const;
    // discard: abandons the new content: the temporary file, if any, is
    // closed and removed, and the target is left as it was.
    void discard();

  private:
    enum class Plan { replace, in_place };
    enum class Restore { none, done, failed };

    bool open_target();
    bool choose_plan();
    bool go_in_place();
    bool reopen();
    bool commit_target();
    bool replace_target();
    bool place_new(bool& taken);
    bool rewrite_in_place();
    bool failure();

    const char* name_ = nullptr;
    output_system::Target target_;
    bool has_target_ = false;
    Plan plan_ = Plan::replace;
    File temp_;                         // the new content, on the rename path
    output_system::PathText temp_name_; // its name, where it has one
    uint64_t written_ = 0;
    std::string staged_; // the new content, on the in-place path
    bool failed_ = false;
    int error_ = 0; // the system's error behind the latest failure
    Restore restore_ = Restore::none;
};

// discard_output_from_signal: removes the temporary file of the output being
// written, if any.  Async-signal-safe.  On Windows, where it runs on a
// thread of its own, it first waits for a commit under way to finish.
void discard_output_from_signal();
