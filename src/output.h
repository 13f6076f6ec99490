// Safe replacement of AREAS.BBS.
//
// The new content goes to a temporary file beside the real target, which is
// synced and then renamed over it, so a failed or interrupted run leaves the
// previous file as it was, or absent if there was none.
//
// Where a rename cannot take the previous file's place (its directory is
// not writable or appends only, a sticky directory holds another owner's
// file, or the file has other names that a rename would leave with the old
// content), the whole new content is staged first and then written over the
// previous file from its start.  Only a crash during that last rewrite can
// leave the file incomplete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file.h"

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
    // reason: why the latest open, write or commit failed, in the
    // system's words.  Example: "No space left on device".
    std::string reason() const { return error_text(error_); }
    // discard: abandons the new content: the temporary file, if any, is
    // closed and removed, and the target is left as it was.
    void discard();

  private:
    bool open_target(const char* name);
    bool commit_target();
    // create_spill: a file in the temporary directory, open for reading and
    // writing and with no name left, for in-place content too large for
    // memory; -1 when none can be made.
    static intptr_t create_spill();
    bool rewrite(intptr_t source);
    // close_temp: closes and removes the temporary file, if any, and keeps
    // the rest.
    void close_temp();

    intptr_t file_ = -1;        // the temporary file (a descriptor, or a Windows handle)
    intptr_t target_file_ = -1; // the previous file, held open to be rewritten in place
    bool in_place_ = false;     // whether the previous file is rewritten rather than replaced
    bool failed_ = false;
    int error_ = 0; // the system's error behind the latest failure
    bool had_previous_ = false;
    std::string staged_; // in-place content not yet in a temporary file
#ifdef _WIN32
    using PathText = std::wstring; // names as the system gives them
#else
    using PathText = std::string;
#endif
    PathText target_, temp_, dir_;
};

// discard_output_from_signal: removes the temporary file of the output being
// written, if any.  Async-signal-safe.  On Windows, where it runs on a
// thread of its own, it first waits for a commit under way to finish.
void discard_output_from_signal();
