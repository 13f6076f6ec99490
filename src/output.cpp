// The replacement of AREAS.BBS, the same on every system, over the file
// operations of output_system.h: the states of a SafeOutput and the one
// decision, at commit, between a rename and a rewrite in place.
//
//   closed --open--> to_file (a temporary file beside the target), or
//                    to_memory (no file can be made there, but the previous
//                    file may be rewritten)
//   any state --a write fails, discard, or commit ends--> closed
//   commit: the held file is locked (a lock held elsewhere for over about
//   2 s fails it), and held again while the name leads to another; then
//     no file at the name -> the temporary file takes the name;
//     a rename can replace it -> it is renamed over;
//     otherwise, or the rename refused where no other user may write the
//     directory -> the previous content is kept, the room made sure, and
//     the file overwritten (and written back if that fails part-way).
//
// Why each case goes as it does, and what each system does: docs/output.md.
#include "output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "output_system.h"

namespace os = output_system;

// How often the name may turn out to lead to another file by the time the
// lock is had: another run replacing it each time would be a loop.
constexpr int lock_rounds = 100;

bool os::Bytes::reserve(uint64_t size) {
    if (size <= capacity_) return true;
    void* grown = size <= SIZE_MAX ? realloc(data_, static_cast<size_t>(size)) : nullptr;
    if (grown == nullptr) {
        set_error(Why::no_memory);
        return false;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = static_cast<size_t>(size);
    return true;
}

bool os::Bytes::resize(uint64_t size) {
    if (!reserve(size)) return false;
    size_ = static_cast<size_t>(size);
    return true;
}

bool os::Bytes::append(std::string_view data) {
    if (data.size() > capacity_ - size_) {
        if (data.size() > SIZE_MAX - size_) {
            set_error(Why::no_memory);
            return false;
        }
        size_t want = capacity_ + capacity_ / 2;
        if (want < size_ + data.size()) want = size_ + data.size();
        if (!reserve(want)) return false;
    }
    if (!data.empty()) memcpy(data_ + size_, data.data(), data.size());
    size_ += data.size();
    return true;
}

void os::Bytes::clear() {
    free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool SafeOutput::fail(About about, int error) {
    cause_.error = error;
    cause_.about = about;
    return false;
}

bool SafeOutput::found(os::Found found) {
    if (found == os::Found::not_regular) cause_.about = About::special;
    if (found == os::Found::failed) fail();
    if (found == os::Found::dir_failed) fail(About::directory);
    return found == os::Found::file || found == os::Found::nothing;
}

bool SafeOutput::open(const char* name) {
    discard();
    cause_ = Cause{};
    if (found(os::open_target(name, target_, cause_.kind))) {
        bool replacing = static_cast<bool>(target_.file);
        if (os::create_temp(target_, replacing, temp_))
            state_ = State::to_file;
        else if (replacing && os::is_refusal(last_error()))
            state_ = State::to_memory;
        else // The directory refused the new file, or the disk had no room.
            fail(os::is_refusal(last_error()) ? About::directory : About::file);
    }
    if (state_ == State::closed) discard();
    return state_ != State::closed;
}

bool SafeOutput::write(std::string_view data) {
    if (state_ == State::closed) return false;
    if (state_ == State::to_memory ? staged_.append(data) : write_all(temp_.file, data)) {
        written_ += data.size();
        return true;
    }
    fail();
    discard();
    return false;
}

bool SafeOutput::commit() {
    bool ok = commit_target();
    discard();
    return ok;
}

bool SafeOutput::commit_target() {
    if (state_ == State::closed) return false;
    if (state_ == State::to_file && !os::sync(temp_.file)) return fail();
    for (int round = 0; round < lock_rounds; ++round) {
        Step step = commit_step();
        if (step != Step::again) return step == Step::done;
        if (!found(os::reopen_target(target_, cause_.kind))) return false;
    }
    return fail(About::file, os::error_of(os::Why::busy));
}

std::string SafeOutput::reason() const {
    if (cause_.about == About::special)
        return std::string("Is ") + cause_.kind + ", not a regular file";
    if (cause_.about == About::locked) return "Is locked by another process";
    std::string text = cause_.about == About::directory    ? "its directory: "
                       : cause_.about == About::capability ? "its file capability: "
                                                           : "";
    text += error_text(cause_.error);
    if (cause_.restore == Restore::done) text += "; the previous content was written back";
    if (cause_.restore == Restore::failed)
        text += "; the previous content could not be written back";
    return text;
}

void SafeOutput::discard() {
    os::drop_temp(temp_);
    target_ = os::Target{};
    staged_.clear();
    written_ = 0;
    state_ = State::closed;
}

// One round, and the one decision between the ways to put the new content
// in place, made under the lock from the previous file and its directory
// as the commit finds them; again when another run replaced or made the
// file meanwhile.
SafeOutput::Step SafeOutput::commit_step() {
    if (!target_.file) return place_new();
    os::Locked locked = os::lock(target_.file.get());
    if (locked == os::Locked::busy) cause_.about = About::locked;
    if (locked == os::Locked::failed) fail();
    if (locked != os::Locked::held) return Step::failed;
    if (!os::is_current(target_)) return Step::again;
    // Giving the new file what the previous one has is part of the rename:
    // where that cannot be done, the previous file is rewritten.
    bool renames = state_ == State::to_file && os::can_rename_over(target_) &&
                   os::copy_metadata(target_.file.get(), temp_.file);
    return (renames ? rename_over() : rewrite_in_place()) ? Step::done : Step::failed;
}

// Nothing has the name: the new file takes it, where its directory can
// make that durable.  Content gathered in memory was meant for a previous
// file that has gone since.
SafeOutput::Step SafeOutput::place_new() {
    bool gone = state_ == State::to_memory;
    if (gone || target_.dir_unsyncable != 0) {
        fail(gone ? About::file : About::directory,
             gone ? os::error_of(os::Why::gone) : target_.dir_unsyncable);
        return Step::failed;
    }
    os::Guard guard;
    os::Placed placed = os::place(target_, temp_, false);
    if (placed == os::Placed::taken) return Step::again;
    if (placed == os::Placed::done && os::sync_dir(target_)) return Step::done;
    fail(placed == os::Placed::done ? About::directory : About::file);
    return Step::failed;
}

// A signal held back meanwhile ends the run once the new file is in place
// and durable.  A refusal the checks could not foresee turns to a rewrite,
// but on another user's ground, where place fails it.
bool SafeOutput::rename_over() {
    os::Guard guard;
    os::Placed placed = os::place(target_, temp_, true);
    if (placed == os::Placed::done) return os::sync_dir(target_) || fail(About::directory);
    if (placed == os::Placed::refused) return rewrite_in_place();
    return fail();
}

// The previous content is kept first, where getting it back needs no
// memory if the system allows, and the file is overwritten only once the
// room for the new content and for the write-back is sure, and what a
// write takes from the file can be given back.  A file that cannot be
// read cannot be kept, so it is not rewritten.
bool SafeOutput::rewrite_in_place() {
    if (!target_.readable) return fail(About::file, os::error_of(os::Why::refused));
    os::Previous previous;
    if (!os::keep_previous(target_, previous)) return fail();
    FileId file = target_.file.get();
    if (!os::can_give_back(file, previous)) return fail(About::capability);
    os::Content next{temp_.file, false, state_ == State::to_memory ? &staged_ : nullptr, written_};
    os::Guard guard;
    if (!os::make_room(file, written_, previous)) return fail();
    bool touched = false;
    if (os::overwrite(file, next, previous, touched)) return true;
    fail();
    if (!touched) return false;
    os::Content back{previous.copy.get(), previous.clone,
                     previous.copy ? nullptr : &previous.memory, previous.size};
    cause_.restore = os::overwrite(file, back, previous, touched) ? Restore::done : Restore::failed;
    return false;
}
