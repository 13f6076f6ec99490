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
    // A batch this large is worth a thread of its own: from the first one
    // on, writing goes on while the caller gathers the next.
    static constexpr size_t large_batch = 1 << 20;

    // write: writes batch out after everything before it and leaves batch
    // empty, though perhaps with the storage of an earlier batch.  Large
    // batches are written on a second thread where the platform has one, so
    // a failure may show only at a later write or at commit.  false once any
    // write has failed.
    bool write(std::string& batch);
    // commit: finishes the writes, syncs and closes the temporary file and
    // renames it over the target, then syncs the directory.  On any failure
    // the target keeps its previous content and the temporary file is gone.
    bool commit();
    // discard: closes and removes the temporary file, if any.
    void discard();

  private:
    // Where the platform allows, a large output is written by a second
    // thread while the rest is translated, and a third syncs what has been
    // written so far, so that the disk works meanwhile and the closing sync
    // waits only for the tail.
    struct Writer;
    struct Syncer;
    struct Stop {
        void operator()(Writer* writer) const;
        void operator()(Syncer* syncer) const;
    };

    bool write_out(const char* data, size_t size);
    // finish_writing: waits for the threads, if any, to finish their work
    // and end; false if any write or sync failed.
    bool finish_writing();

    intptr_t file_ = -1; // a descriptor, or a Windows handle
    std::unique_ptr<Writer, Stop> writer_;
    std::unique_ptr<Syncer, Stop> syncer_;
    size_t unsynced_ = 0;     // bytes written since a sync was last asked for
    bool no_threads_ = false; // one would not start: the work is done here

    bool failed_ = false;
    bool had_previous_ = false;
    std::string target_, temp_, dir_;
};

// discard_output_from_signal: removes the temporary file of the output being
// written, if any.  Async-signal-safe.
void discard_output_from_signal();
