// Safe replacement of AREAS.BBS.
//
// The new content goes to a temporary file beside the real target, which is
// synced and then renamed over it, so a failed or interrupted run leaves the
// previous file as it was, or absent if there was none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SafeOutput {
  public:
    SafeOutput() = default;
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;
    // An output that was never committed is discarded.
    ~SafeOutput() { discard(); }

    // open: prepares to replace name.  A symbolic link is followed, so its
    // target gets the new content.  Fails when name exists but is not a
    // regular file this user may write, or when no file can be created in
    // its directory.
    bool open(const char* name);
    // write: writes data out after everything before it; false once any
    // write has failed.
    bool write(std::string_view data);
    // commit: syncs and closes the temporary file and renames it over the
    // target, then syncs the directory.  On any failure the target keeps
    // its previous content and the temporary file is gone.
    bool commit();
    // discard: closes and removes the temporary file, if any.
    void discard();

  private:
    intptr_t file_ = -1; // a descriptor, or a Windows handle
    bool failed_ = false;
    bool had_previous_ = false;
    std::string target_, temp_, dir_;
};

// write_all: writes all of data to file (a descriptor, or a Windows handle),
// going on after short writes and interruptions; false when a write fails.
bool write_all(intptr_t file, std::string_view data);

// discard_output_from_signal: removes the temporary file of the output being
// written, if any.  Async-signal-safe.
void discard_output_from_signal();
