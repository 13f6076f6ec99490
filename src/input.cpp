#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <bit>
#include <emmintrin.h>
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
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

LineReader::~LineReader() {
    // The thread may be reading from the descriptor.
    ahead_.reset();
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
    // Only a file of more than one block gains from reading ahead.
    attach(read_fd, &fd_, default_block,
           S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(default_block));
    return true;
}

void LineReader::attach(ReadFunction read, void* source, size_t block, bool read_ahead) {
    read_ = read;
    source_ = source;
    block_size_ = block;
    read_ahead_due_ = read_ahead;
}

bool LineReader::close() {
    ahead_.reset();
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

size_t ctrl_z_in(const std::string& block, ssize_t n) {
    if (n <= 0) return LineReader::no_ctrl_z;
    const void* z = memchr(block.data(), 0x1a, static_cast<size_t>(n));
    return z ? static_cast<size_t>(static_cast<const char*>(z) - block.data())
             : LineReader::no_ctrl_z;
}

bool LineReader::refill() {
    size_t ctrl_z;
    ssize_t n = read_block(ctrl_z);
    if (n < 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (n == 0) at_end_ = true;
    // Ctrl-Z ends the input: nothing after it is read.
    if (ctrl_z != no_ctrl_z) {
        len_ = ctrl_z;
        at_end_ = true;
    }
    return true;
}

// Most lines end in CR LF or LF alone, so they are handed out in place; only
// a CR inside a line makes a copy.
std::string_view LineReader::finish(std::string_view raw) {
    size_t cr = raw.find('\r');
    if (cr == std::string_view::npos) return raw;
    if (cr == raw.size() - 1) return raw.substr(0, cr);
    scrubbed_.assign(raw);
    scrubbed_.erase(std::remove(scrubbed_.begin(), scrubbed_.end(), '\r'), scrubbed_.end());
    return scrubbed_;
}

// The first CR or LF from p on, or end.  Where a line ends in CR LF, or LF
// alone, this one scan both finds its end and shows it holds no other CR.
static const char* find_cr_or_lf(const char* p, const char* end) {
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                   _mm_cmpeq_epi8(block, _mm_set1_epi8('\n')));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return p + std::countr_zero(mask);
    }
#endif
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

ReadStatus LineReader::next(std::string_view& line) {
    if (carry_handed_) {
        carry_.clear();
        carry_handed_ = false;
    }
    for (;;) {
        if (pos_ < len_ && carry_.empty()) {
            const char* start = block_.data() + pos_;
            const char* end = block_.data() + len_;
            const char* hit = find_cr_or_lf(start, end);
            size_t n = static_cast<size_t>(hit - start);
            if (hit < end && *hit == '\n') {
                pos_ += n + 1;
                line = std::string_view(start, n);
                return ReadStatus::line;
            }
            if (end - hit >= 2 && hit[1] == '\n') {
                pos_ += n + 2;
                line = std::string_view(start, n);
                return ReadStatus::line;
            }
            // A CR inside the line, or a line that goes on in the next block.
        }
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
