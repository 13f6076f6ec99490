// The file layer on POSIX: descriptors, read and written with the system's
// own calls, and errno as the error kept.
#include "file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include "text.h"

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

namespace {

void set_key(FileKey& key, const struct stat& st) {
    key.volume = static_cast<uint64_t>(st.st_dev);
    key.index = static_cast<uint64_t>(st.st_ino);
}

// The part of a name after its last separator.
std::string_view last_part(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// folds_case: whether the directory open as dir takes a-z and A-Z for the
// same letters in names: a file system from DOS or Windows, or a directory
// that ext4 or f2fs were told to fold.  Where that cannot be told, it does
// not.
bool folds_case(FileId dir) {
#ifdef __linux__
    struct statfs fs;
    if (fstatfs(static_cast<int>(dir), &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44:     // FAT
        case 0x2011bab0: // exFAT
        case 0x5346544e: // NTFS
        case 0xff534d42: // SMB, by cifs
        case 0xfe534d42: // SMB 2 and later
            return true;
        default:
            break;
        }
    }
    // A descriptor of the directory's path alone cannot be asked its flags.
    int readable = openat(static_cast<int>(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return false;
    int flags = 0;
    bool folded = ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    ::close(readable);
    return folded;
#else
    (void)dir;
    return false;
#endif
}

} // namespace

bool file_key(FileId file, FileKey& key) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) return false;
    set_key(key, st);
    return true;
}

bool path_key(const std::string& path, FileKey& key) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    set_key(key, st);
    return true;
}

bool same_entry_name(FileId dir, std::string_view name, const NativeName& native) {
    std::string_view a = last_part(name), b = last_part(native);
    if (a.empty() || a.size() != b.size()) return false;
    if (a == b) return true;
    if (!folds_case(dir)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
