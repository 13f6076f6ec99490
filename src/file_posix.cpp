// The file layer on POSIX: descriptors, read and written with the system's
// own calls, and errno as the error kept.
#include "file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

bool write_all(FileId file, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(static_cast<int>(file), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that takes nothing would take nothing the next time too.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool write_text(FileId file, std::string_view text) {
    return write_all(file, text);
}

bool close_file(FileId file) {
    // On Linux the descriptor is gone even when close reports EINTR, so it
    // must not be closed again; the error is reported all the same.
    return ::close(static_cast<int>(file)) == 0;
}

int last_error() {
    return errno;
}

std::string error_text(int error) {
    return strerror(error);
}

FileId open_for_reading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return no_file;
    // A directory opens on most systems, but it holds no text.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return no_file;
    }
    return fd;
}

long long read_some(FileId file, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool file_state(FileId file, FileState& state) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) return false;
    state.regular = S_ISREG(st.st_mode);
    state.size = static_cast<long long>(st.st_size);
    state.mtime_s = static_cast<long long>(st.st_mtim.tv_sec);
    state.mtime_ns = static_cast<long long>(st.st_mtim.tv_nsec);
    return true;
}

bool wait_readable(FileId file, int milliseconds) {
    struct pollfd p = {static_cast<int>(file), POLLIN, 0};
    return poll(&p, 1, milliseconds) != 0;
}

bool is_not_found(int error) {
    return error == ENOENT;
}

bool is_path_separator(char c) {
    return c == '/';
}

std::string path_from_text(std::string_view name) {
    return std::string(name);
}

std::string name_for_messages(std::string_view path) {
    return std::string(path);
}
