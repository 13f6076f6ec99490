#include "output.h"

// Records are gathered into large writes: once the file is replaced as a
// whole, writing each line out as it comes would buy nothing.
static constexpr size_t buffer_size = 1 << 20;

bool SafeOutput::flush() {
    if (!failed_ && !buffer_.empty() && !write_out(buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool SafeOutput::write(std::string_view text) {
    if (failed_ || file_ < 0) return false;
    if (buffer_.capacity() < buffer_size) buffer_.reserve(buffer_size);
    if (buffer_.size() + text.size() > buffer_size && !flush()) return false;
    if (text.size() >= buffer_size) {
        if (!write_out(text.data(), text.size())) failed_ = true;
        return !failed_;
    }
    buffer_ += text;
    return true;
}
