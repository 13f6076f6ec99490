// Safe replacement of AREAS.BBS.
//
// The new content goes to a temporary file beside the real target, which is
// flushed, synced and then renamed over it, so a failed or interrupted run
// leaves the previous file as it was, or absent if there was none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // write: buffers text; false once any write has failed.
    bool write(std::string_view text);
    // commit: writes out the buffer, syncs and closes the temporary file and
    // renames it over the target, then syncs the directory.  On any failure
    // the target keeps its previous content and the temporary file is gone.
    bool commit();
    // discard: closes and removes the temporary file, if any.
    void discard();

  private:
    // Where the platform allows, a second thread syncs what a large output
    // has written so far, so that the disk works while the rest is
    // translated and the closing sync waits only for the tail.
    struct Syncer;
    struct StopSyncer {
        void operator()(Syncer* syncer) const;
    };

    bool flush();
    bool write_out(const char* data, size_t size);
    // stop_syncer: lets a sync under way finish and ends the thread; false
    // if any of its syncs failed.
    bool stop_syncer();

    intptr_t file_ = -1; // a descriptor, or a Windows handle
    std::unique_ptr<Syncer, StopSyncer> syncer_;
    size_t unsynced_ = 0; // bytes written since a sync was last asked for

    bool failed_ = false;
    bool had_previous_ = false;
    std::string target_, temp_, dir_;
    std::string buffer_;
};

// discard_output_from_signal: removes the temporary file of the output being
// written, if any.  Async-signal-safe.
void discard_output_from_signal();
