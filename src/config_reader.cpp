#include "config_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include "text.h"

#ifdef _WIN32
#include "file.h"
#endif

#ifndef O_BINARY
#define O_BINARY 0 // only Windows has a text mode to turn off
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0 // Windows handles are not inherited unless asked
#endif

namespace {

// The C runtime keeps the system's own error of its latest failed call
// beside errno on Windows, and the message should be the system's; it is
// cleared first, so that a failure the runtime finds by itself (which it
// does not set) does not show an older one.
void clear_system_error() {
#ifdef _WIN32
    _doserrno = 0;
#endif
}

std::string system_reason(int error) {
#ifdef _WIN32
    if (_doserrno != 0) return error_text(static_cast<int>(_doserrno));
#endif
    return strerror(error);
}

ssize_t read_fd(void* source, char* buffer, size_t size) {
    int fd = *static_cast<int*>(source);
    for (;;) {
        clear_system_error();
        ssize_t n = ::read(fd, buffer, static_cast<unsigned>(size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Appends bytes to text with every CR left out.
void append_without_cr(std::string& text, const char* bytes, size_t n) {
    for (const char* end = bytes + n; bytes < end;) {
        const void* cr = memchr(bytes, '\r', static_cast<size_t>(end - bytes));
        const char* stop = cr != nullptr ? static_cast<const char*>(cr) : end;
        text.append(bytes, static_cast<size_t>(stop - bytes));
        bytes = stop + (cr != nullptr ? 1 : 0);
    }
}

using FileTimes = LineReader::FileTimes;

FileTimes times_of(const struct stat& st) {
#ifdef _WIN32
    return {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime), 0};
#else
    return {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
            static_cast<long long>(st.st_mtim.tv_nsec)};
#endif
}

// Editors on Windows put a byte order mark before the first line; it is no
// part of the text, and would hide the first line's keyword.
std::string_view without_byte_order_mark(std::string_view line) {
    if (line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);
    return line;
}

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// A name that starts at the root, or on Windows names a drive, is used as
// written; any other is relative.
bool is_absolute(std::string_view name) {
    return (!name.empty() && is_separator(name[0])) || (name.size() > 1 && name[1] == ':');
}

// The directory part of path, its last separator included; empty for a
// file of the current directory.  Example: "conf/squish.cfg" gives "conf/".
std::string directory_of(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string line_text(size_t number) {
    return "line " + std::to_string(number);
}

static_assert(LineReader::max_line == 1 << 20, "the reason below names the bound");

// Whether data, an end or an error is ready to be read from fd within
// milliseconds; an interrupted wait counts as ready, and the read sees why.
bool ready_within(int fd, int milliseconds) {
#ifdef _WIN32
    (void)fd, (void)milliseconds;
    return true;
#else
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) != 0;
#endif
}

} // namespace

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::open(const char* path) {
    clear_system_error();
    int fd = ::open(path, O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        reason_ = system_reason(error);
        errno = error;
        return false;
    }
    // A directory opens on most systems, but it is no configuration.
    struct stat st;
    if (fstat(fd, &st) != 0) st.st_mode = 0;
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        reason_ = strerror(EISDIR);
        errno = EISDIR;
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    opened_ = times_of(st);
    fd_ = fd;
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
    clear_system_error();
    if (::close(fd) == 0) return true;
    reason_ = system_reason(errno);
    return false;
}

void LineReader::drop_line() {
    std::string().swap(carry_);
    std::string().swap(scrubbed_);
    in_line_ = false;
    carry_handed_ = false;
}

void LineReader::on_wait(int (*hook)(void*), void* context) {
    wait_hook_ = hook;
    wait_context_ = context;
}

void LineReader::wait_for_data() {
    for (int wait = 0; wait >= 0 && !ready_within(fd_, wait);) wait = wait_hook_(wait_context_);
}

// The one place where bytes come from the source.
bool LineReader::refill() {
    if (block_.size() != block_size_) block_.resize(block_size_);
    if (wait_hook_ && !regular_ && fd_ >= 0) wait_for_data();
    ssize_t n = read_(source_, block_.data(), block_.size());
    if (n < 0) {
        reason_ = system_reason(errno);
        return false;
    }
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

ReadStatus LineReader::fail(std::string reason) {
    reason_ = std::move(reason);
    return ReadStatus::error;
}

ReadStatus LineReader::too_long() {
    return fail(line_text(line_number_ + 1) + " is longer than 1 MiB");
}

// A file that another program truncated, rewrote or added to while it was
// read has given lines of no one version of it.
ReadStatus LineReader::at_input_end() {
    if (fd_ < 0 || !regular_) return ReadStatus::end;
    struct stat st;
    clear_system_error();
    if (fstat(fd_, &st) != 0) return fail(system_reason(errno));
    if (times_of(st) != opened_) return fail("changed while it was read");
    return ReadStatus::end;
}

// Most lines end in CR LF or LF alone, so they are handed out in place; only
// a CR inside a line makes a copy.
std::string_view LineReader::finish(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.find('\r') == std::string_view::npos) return raw;
    scrubbed_.clear();
    append_without_cr(scrubbed_, raw.data(), raw.size());
    return scrubbed_;
}

ReadStatus LineReader::next(std::string_view& line) {
    if (carry_handed_) {
        carry_.clear();
        in_line_ = false;
        carry_handed_ = false;
    }
    for (;;) {
        if (pos_ < len_) {
            const char* start = block_.data() + pos_;
            size_t avail = len_ - pos_;
            const void* lf = memchr(start, '\n', avail);
            size_t n =
                lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
            pos_ += lf != nullptr ? n + 1 : n;
            if (lf != nullptr && !in_line_) {
                line = finish(std::string_view(start, n));
                if (line.size() > max_line) return too_long();
                ++line_number_;
                return ReadStatus::line;
            }
            // Only what the line keeps is kept, so that a line of CRs takes
            // no memory, and no more than the bound of any line.
            append_without_cr(carry_, start, n);
            in_line_ = true;
            if (carry_.size() > max_line) return too_long();
            if (lf != nullptr) {
                carry_handed_ = true;
                line = carry_;
                ++line_number_;
                return ReadStatus::line;
            }
        }
        if (at_end_) {
            if (!in_line_) return at_input_end();
            carry_handed_ = true;
            line = carry_;
            ++line_number_;
            return ReadStatus::line;
        }
        if (!refill()) return ReadStatus::error;
    }
}

bool include_target(std::string_view line, std::string_view& name) {
    size_t at = skip_whitespace(line, 0);
    constexpr std::string_view keyword = "include";
    if (!starts_with_word(line.substr(at), keyword)) return false;
    at += keyword.size();
    if (at < line.size() && !is_whitespace(line[at]) && line[at] != ';') return false;
    at = skip_whitespace(line, at);
    size_t end = at;
    while (end < line.size() && !is_blank(line[end]) && line[end] != ';') ++end;
    name = line.substr(at, end - at);
    return true;
}

bool ConfigReader::open(std::string_view path) {
    if (open_file(path, std::string(path), 0)) return true;
    failure_.opening = true;
    failure_.name = failure_.file = path;
    return false;
}

// Opens path as the file written name and puts it on top; false, with errno
// and failure_.reason set, when it cannot.
bool ConfigReader::open_file(std::string_view name, const std::string& path, size_t include_line) {
    auto source = std::make_unique<Source>();
    if (!source->reader.open(path.c_str())) {
        int error = errno;
        failure_.reason = source->reader.reason();
        errno = error;
        return false;
    }
    if (wait_hook_ != nullptr) source->reader.on_wait(wait_hook_, wait_context_);
    source->name = name;
    source->path = path;
    source->include_line = include_line;
    files_.push_back(std::move(source));
    return true;
}

void ConfigReader::on_wait(int (*hook)(void*), void* context) {
    wait_hook_ = hook;
    wait_context_ = context;
    for (auto& source : files_) source->reader.on_wait(hook, context);
}

bool ConfigReader::include(std::string_view name) {
    Source& holder = *files_.back();
    const size_t line = holder.reader.line_number();
    if (name.empty()) {
        fail_in_top(true, "", line_text(line) + " is an Include line without a file name");
        return false;
    }
    if (files_.size() > max_depth) {
        fail_in_top(false, holder.name,
                    line_text(line) + " nests includes more than " + std::to_string(max_depth) +
                        " deep, as a loop of includes would");
        return false;
    }
    const std::string own(name);
    holder.reader.drop_line(); // name is no longer needed, nor the line it was in
    if (open_file(own, own, line)) return true;
    const std::string dir = directory_of(holder.path);
    if (errno == ENOENT && !is_absolute(own) && !dir.empty() && open_file(own, dir + own, line))
        return true;
    failure_.opening = true;
    failure_.name = failure_.file = own;
    failure_.included_from = holder.name;
    failure_.include_line = line;
    return false;
}

ReadStatus ConfigReader::fail_in_top(bool opening, std::string name, std::string reason) {
    const Source& top = *files_.back();
    failure_.opening = opening;
    failure_.name = std::move(name);
    failure_.file = top.name;
    failure_.reason = std::move(reason);
    failure_.included_from = files_.size() > 1 ? files_[files_.size() - 2]->name : "";
    failure_.include_line = top.include_line;
    return ReadStatus::error;
}

ReadStatus ConfigReader::next(std::string_view& line) {
    while (!files_.empty()) {
        Source& top = *files_.back();
        ReadStatus status = top.reader.next(line);
        if (status == ReadStatus::error) return fail_in_top(false, top.name, top.reader.reason());
        if (status == ReadStatus::end) {
            if (!top.reader.close()) return fail_in_top(false, top.name, top.reader.reason());
            files_.pop_back();
            continue;
        }
        if (top.reader.line_number() == 1) line = without_byte_order_mark(line);
        std::string_view name;
        if (!include_target(line, name)) return ReadStatus::line;
        if (!include(name)) return ReadStatus::error;
    }
    return ReadStatus::end;
}
