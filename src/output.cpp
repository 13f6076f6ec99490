// What the safe replacement of AREAS.BBS does the same on every system.
#include "output.h"

#include "file.h"

namespace {

// In-place content is held in memory up to this size, which covers an
// AREAS.BBS of any real system, and goes to a temporary file beyond it, so
// that a run takes no more memory for a huge one.
constexpr size_t memory_stage_limit = 1 << 20;

} // namespace

// The system's error is taken as the step fails, before the clean-up after
// it can change it.
bool SafeOutput::open(const char* name) {
    if (open_target(name)) return true;
    error_ = last_error();
    return false;
}

bool SafeOutput::commit() {
    if (commit_target()) return true;
    error_ = last_error();
    return false;
}

bool SafeOutput::write(std::string_view data) {
    if (failed_) return false;
    if (in_place_ && file_ < 0 && staged_.size() + data.size() > memory_stage_limit) {
        file_ = create_spill();
        failed_ = file_ < 0 || !write_all(file_, staged_);
        std::string().swap(staged_);
    }
    if (!failed_ && file_ >= 0)
        failed_ = !write_all(file_, data);
    else if (!failed_ && in_place_)
        staged_.append(data);
    else
        failed_ = true;
    if (failed_) error_ = last_error();
    return !failed_;
}
