// The replacement of AREAS.BBS, the same on every system, over the file
// operations of output_system.h.
//
// States and the moves between them:
//
// - closed: nothing held.
// - open, replace: the file that the name leads to is held (or, where the
//   name leads nowhere, nothing is), and the new content goes to a
//   temporary file in its directory, a copy of its owner, permissions,
//   extended attributes and flags.  The temporary file has no name where
//   the system allows, else a short one that a signal handler removes.
// - open, in place: the previous file is held, and the new content is
//   gathered in memory.  A plan is in place when a rename would not take
//   the previous file's place for every name, or could not keep what it
//   has; the plan is made at open, once, and goes from replace to in place,
//   never back.
// - committing: the run waits for the exclusive lock on the held file and
//   then checks that the name still leads to it; if not, it opens what the
//   name leads to now and waits again.  Under the lock, with signals held
//   back, the plan is checked again, and then either the temporary file is
//   renamed over the name (a refusal of the rename turns the plan to in
//   place) or the previous file is read, the room for the new content made
//   sure, and the file overwritten; an overwrite that fails part-way writes
//   the previous content back.  Then closed again, the lock going with the
//   held file.
// - A failure anywhere discards: the temporary file goes, a file that this
//   run created goes, and the previous file is left as it was.
#include "output.h"

#include "file.h"
#include "output_system.h"

namespace os = output_system;

namespace {

// How often the name may turn out to lead to another file by the time the
// lock is had: another run replacing it each time would be a loop.
constexpr int lock_rounds = 100;

} // namespace

// The system's error is taken as the step fails, before the clean-up after
// it can change it.
bool SafeOutput::open(const char* name) {
    name_ = name;
    if (open_target()) return true;
    error_ = last_error();
    discard();
    return false;
}

bool SafeOutput::write(std::string_view data) {
    if (failed_) return false;
    if (plan_ == Plan::in_place) {
        staged_.append(data);
    } else if (!os::write_at(temp_.get(), data, written_)) {
        failed_ = true;
        error_ = last_error();
        return false;
    }
    written_ += data.size();
    return true;
}

bool SafeOutput::commit() {
    bool ok = !failed_ && commit_target();
    discard();
    return ok;
}

std::string SafeOutput::reason() const {
    std::string text = error_text(error_);
    if (restore_ == Restore::done) text += "; the previous content was written back";
    if (restore_ == Restore::failed) text += "; the previous content could not be written back";
    return text;
}

void SafeOutput::discard() {
    os::drop_temp(temp_, temp_name_);
    if (target_.created) os::remove_created(target_);
    target_ = os::Target{};
    has_target_ = false;
    std::string().swap(staged_);
    plan_ = Plan::replace;
    written_ = 0;
}

bool SafeOutput::failure() {
    error_ = last_error();
    return false;
}

bool SafeOutput::open_target() {
    os::Found found = os::open_target(name_, target_);
    if (found == os::Found::error) return false;
    has_target_ = found == os::Found::file;
    return choose_plan();
}

// A new file renamed into place is the first choice; where it would not
// take the previous file's place for every name, where nothing can be made
// beside it, or where what the previous file has cannot be given to the new
// one, the previous file is rewritten.  A directory that only appends takes
// a new AREAS.BBS under its own name, made when the content is complete.
bool SafeOutput::choose_plan() {
    if (plan_ == Plan::in_place) return true;
    if (has_target_ && !os::can_replace(target_)) return go_in_place();
    if (!temp_) {
        temp_ = os::create_temp(target_.dir, has_target_, temp_name_);
        if (!temp_) {
            if (has_target_ ? os::is_refusal(last_error()) : os::appends_only(target_.dir))
                return go_in_place();
            return false;
        }
    }
    if (has_target_ && !os::copy_metadata(target_.file.get(), temp_.get())) return go_in_place();
    return true;
}

// The content written so far moves from the temporary file to memory.
bool SafeOutput::go_in_place() {
    plan_ = Plan::in_place;
    if (!temp_) return true;
    bool ok = os::read_all(temp_.get(), staged_);
    os::drop_temp(temp_, temp_name_);
    return ok;
}

// What the name leads to now, after another process changed it.  The
// temporary file can only be renamed within its own directory.
bool SafeOutput::reopen() {
    os::PathText dir = target_.dir;
    if (target_.created) os::remove_created(target_);
    target_ = os::Target{};
    os::Found found = os::open_target(name_, target_);
    if (found == os::Found::error) return false;
    has_target_ = found == os::Found::file;
    return target_.dir == dir || go_in_place();
}

bool SafeOutput::commit_target() {
    if (plan_ == Plan::replace && !os::sync(temp_.get())) return failure();
    for (int round = 0; round < lock_rounds; ++round) {
        // The turn is waited for with signals let through, so that a run
        // that waits can still be stopped.
        if (has_target_) {
            if (!os::lock(target_.file.get())) return failure();
            if (!os::same_file(target_)) {
                if (!reopen()) return failure();
                continue;
            }
        }
        os::Guard guard;
        // An interruption that came while the content was being written
        // still counts: the previous file stays.
        if (guard.interrupted()) return false;
        bool taken = false;
        if (has_target_ ? replace_target() : place_new(taken)) {
            // A file made through a dangling link is AREAS.BBS for good now,
            // before a signal held back meanwhile can take it away.
            if (target_.created) os::keep_created(target_);
            return true;
        }
        // An AREAS.BBS made meanwhile is replaced like a previous file.
        if (!taken) return false;
        if (!reopen()) return failure();
    }
    os::set_busy_error();
    return failure();
}

// Under the lock, where the previous file or its directory may have changed
// since the plan was made.
bool SafeOutput::replace_target() {
    if (!choose_plan()) return failure();
    if (plan_ == Plan::replace) {
        os::Placed placed = os::place(temp_, temp_name_, target_.path, true);
        if (placed == os::Placed::done) return os::sync_dir(target_.dir) || failure();
        if (placed != os::Placed::refused || !go_in_place()) return failure();
    }
    return rewrite_in_place();
}

bool SafeOutput::place_new(bool& taken) {
    os::Placed placed = plan_ == Plan::replace ? os::place(temp_, temp_name_, target_.path, false)
                                               : os::create_new(target_);
    taken = placed == os::Placed::taken;
    if (placed != os::Placed::done) return taken ? false : failure();
    if (plan_ == Plan::in_place) {
        has_target_ = true;
        if (!rewrite_in_place()) return false;
    }
    return os::sync_dir(target_.dir) || failure();
}

// The previous content is read under the lock and kept, and the file is
// overwritten only once the room for the new content is sure.
bool SafeOutput::rewrite_in_place() {
    FileId file = target_.file.get();
    std::string previous;
    if (target_.readable && !os::read_all(file, previous)) return failure();
    if (!os::make_room(file, staged_.size())) return failure();
    if (os::overwrite(file, staged_)) return true;
    error_ = last_error();
    restore_ = target_.readable && os::overwrite(file, previous) ? Restore::done : Restore::failed;
    return false;
}
