// Safe replacement of AREAS.BBS.
//
// The name is resolved once to the directory that holds the real file, and
// all after acts through that directory, held open.  The new content goes
// to a temporary file there, synced and then renamed over the file, so a
// failed or interrupted run leaves the previous file as it was, or absent.
// Where no file can be made beside it, a rename cannot take its place for
// all its names, durably and with all its metadata, or the system refuses
// the rename where no other user may write the directory, the file is
// rewritten from its start, once its content is kept and the room sure.
// Runs that commit at the same time take turns.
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

    // open: prepares to replace name, following a symbolic link where the
    // system would, so that its target gets the new content.  Fails when
    // name exists but is not a regular file this user may write, when its
    // directory cannot be reached, or when no file can be made there, unless
    // the directory refused it and there is a previous file to rewrite.
    bool open(const char* name);
    // write: writes data out after everything before it; false once any
    // write has failed, which abandons the new content at once.
    bool write(std::string_view data);
    // commit: puts the new content in place, by rename or by rewriting the
    // previous file, and makes it durable.  A failure before the new
    // content is in place leaves the target as it was and nothing behind.
    bool commit();
    // reason: why the latest open, write or commit failed, in the system's
    // words, naming the directory or the file capability where that failed,
    // and whether a rewrite in place that failed part-way wrote the previous
    // content back; or what stands at the name instead of a file, or that
    // another process holds its lock.  Example: "No space left on device;
    // the previous content was written back".
    std::string reason() const;
    // discard: abandons the new content: the temporary file, if any, is
    // closed and removed, and the target is left as it was.
    void discard();
    // After a successful open: the file that the name led to (no_file when
    // there is none yet) and which file it is, the directory that holds it or will, and its
    // name as the system has it, of which the last part is its name there.
    FileId target_file() const { return target_.file.get(); }
    const FileKey& target_key() const { return target_.identity; }
    FileId target_dir() const { return target_.dir.get(); }
    const output_system::PathText& target_name() const { return target_.name; }

  private:
    // closed: nothing held, also after a write failed.  to_file: the new
    // content goes to a temporary file.  to_memory: it is gathered in
    // memory, since no file can be made beside the previous one.
    enum class State { closed, to_file, to_memory };
    enum class Step { done, failed, again };
    // What a cause is about: the file, its directory, the capability that a
    // rewrite would take, what stands at the name instead, or a lock on it.
    enum class About { file, directory, capability, special, locked };
    enum class Restore { none, done, failed };
    // Why the latest step failed, kept as the step fails.
    struct Cause {
        int error = 0; // the system's error
        About about = About::file;
        const char* kind = nullptr; // for special: what it is ("a FIFO")
        Restore restore = Restore::none;
    };

    // The system's error is taken as the step fails, before the clean-up
    // after it can change it.
    bool fail(About about = About::file, int error = last_error());
    bool found(output_system::Found found);
    bool commit_target();
    Step commit_step();
    Step place_new();
    bool rename_over();
    bool rewrite_in_place();

    State state_ = State::closed;
    output_system::Target target_;
    output_system::Temp temp_;    // the new content, in state to_file
    output_system::Bytes staged_; // the new content, in state to_memory
    uint64_t written_ = 0;
    Cause cause_;
};
