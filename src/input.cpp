#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0 // only Windows has a text mode to turn off
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0 // Windows handles are not inherited unless asked
#endif

static ssize_t read_fd(void* source, char* buffer, size_t size) {
    int fd = *static_cast<int*>(source);
    for (;;) {
        ssize_t n = ::read(fd, buffer, static_cast<unsigned>(size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Whether data, an end or an error is ready to be read from fd within
// milliseconds; an interrupted wait counts as ready, and the read sees why.
static bool ready_within(int fd, int milliseconds) {
#ifdef _WIN32
    (void)fd, (void)milliseconds;
    return true;
#else
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) != 0;
#endif
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::open(const char* path) {
    int fd = ::open(path, O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens on most systems, but it is no configuration.
    struct stat st;
    if (fstat(fd, &st) != 0) st.st_mode = 0;
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    fd_ = fd;
    may_wait_ = !S_ISREG(st.st_mode);
    attach(read_fd, &fd_);
    return true;
}

void LineReader::attach(ReadFunction read, void* source, size_t block) {
    read_ = read;
    source_ = source;
    block_size_ = block;
}

bool LineReader::close() {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

void LineReader::on_wait(int (*hook)(void*), void* context) {
    wait_hook_ = hook;
    wait_context_ = context;
}

void LineReader::wait_for_data() {
    for (int wait = 0; wait >= 0 && !ready_within(fd_, wait);) wait = wait_hook_(wait_context_);
}

bool LineReader::refill() {
    if (block_.size() != block_size_) block_.resize(block_size_);
    if (wait_hook_ && may_wait_ && fd_ >= 0) wait_for_data();
    ssize_t n = read_(source_, block_.data(), block_.size());
    if (n < 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (n == 0) at_end_ = true;
    // Ctrl-Z ends the input: nothing after it is read.
    if (const void* z = memchr(block_.data(), 0x1a, len_)) {
        len_ = static_cast<size_t>(static_cast<const char*>(z) - block_.data());
        at_end_ = true;
    }
    return true;
}

// Most lines end in CR LF or LF alone, so they are handed out in place; only
// a CR inside a line makes a copy.
std::string_view LineReader::finish(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.find('\r') == std::string_view::npos) return raw;
    scrubbed_.assign(raw);
    scrubbed_.erase(std::remove(scrubbed_.begin(), scrubbed_.end(), '\r'), scrubbed_.end());
    return scrubbed_;
}

ReadStatus LineReader::next(std::string_view& line) {
    if (carry_handed_) {
        carry_.clear();
        carry_handed_ = false;
    }
    for (;;) {
        if (pos_ < len_) {
            const char* start = block_.data() + pos_;
            size_t avail = len_ - pos_;
            if (const void* lf = memchr(start, '\n', avail)) {
                size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start);
                pos_ += n + 1;
                if (carry_.empty()) {
                    line = finish(std::string_view(start, n));
                    return ReadStatus::line;
                }
                carry_.append(start, n);
                carry_handed_ = true;
                line = finish(carry_);
                return ReadStatus::line;
            }
            carry_.append(start, avail);
            pos_ = len_;
        }
        if (at_end_) {
            if (carry_.empty()) return ReadStatus::end;
            carry_handed_ = true;
            line = finish(carry_);
            return ReadStatus::line;
        }
        if (!refill()) return ReadStatus::error;
    }
}
