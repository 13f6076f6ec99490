#include "output_system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include "file.h"
#include "output.h"
#include "signals.h"

namespace output_system {

namespace {

// The named temporary file, if any, for the signal handler, which must find
// it without touching the heap.  Changed only with signals held back.
char pending_name[PATH_MAX + 1];
int pending_fd = -1;

void remember_temp(int fd, const std::string& name) {
    pending_fd = fd;
    if (name.size() < sizeof pending_name)
        memcpy(pending_name, name.c_str(), name.size() + 1);
    else
        pending_name[0] = '\0';
}

void forget_temp() {
    pending_fd = -1;
    pending_name[0] = '\0';
}

// A file that this run created where AREAS.BBS leads, through a link that
// led nowhere, or in place of a missing AREAS.BBS, and that the signal
// handler removes if its name still leads to it.  Changed only with
// signals held back.
char created_name[PATH_MAX + 1];
uint64_t created_identity[2];

void remember_created(const Target& target) {
    Guard guard;
    created_name[0] = '\0';
    if (target.path.size() >= sizeof created_name) return;
    memcpy(created_name, target.path.c_str(), target.path.size() + 1);
    created_identity[0] = target.identity[0];
    created_identity[1] = target.identity[1];
}

void forget_created() {
    Guard guard;
    created_name[0] = '\0';
}

int guard_depth = 0;
sigset_t guard_saved;

// What a rewrite writes at a time.
constexpr size_t write_batch = 256 * 1024;
// The write-back of new content is started this much at a time.
constexpr uint64_t writeback_stretch = 4 << 20;

int fd_of(FileId file) {
    return static_cast<int>(file);
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void set_identity(Target& target, const struct stat& st) {
    target.identity[0] = static_cast<uint64_t>(st.st_dev);
    target.identity[1] = static_cast<uint64_t>(st.st_ino);
}

bool same_identity(const struct stat& st, const uint64_t identity[2]) {
    return static_cast<uint64_t>(st.st_dev) == identity[0] &&
           static_cast<uint64_t>(st.st_ino) == identity[1];
}

// The real name of the file open as fd, which name led to.  A name that is
// no link is its own; otherwise the system tells the name of the open file,
// and that must lead to the very file, not to one put there since.
bool real_path(const char* name, int fd, const uint64_t identity[2], std::string& path) {
    struct stat link_st;
    if (lstat(name, &link_st) == 0 && !S_ISLNK(link_st.st_mode) &&
        same_identity(link_st, identity)) {
        path = name;
        return true;
    }
    std::string link(PATH_MAX, '\0');
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(proc.c_str(), link.data(), link.size());
    if (n > 0 && static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        path = link;
    } else {
        char* resolved = realpath(name, nullptr);
        if (resolved == nullptr) return false;
        path = resolved;
        free(resolved);
    }
    if (lstat(path.c_str(), &link_st) != 0 || !same_identity(link_st, identity)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

// A short name in dir, whatever the length of the target's own, so that it
// always fits.
std::string temp_name(const std::string& dir, unsigned attempt) {
    return dir + "/echoxlat-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Gives the unnamed file fd the name path; fails if path exists.
bool link_unnamed(int fd, const std::string& path) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file fd a temp_name in dir, kept in name.
bool name_unnamed(int fd, const std::string& dir, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(dir, attempt);
        if (link_unnamed(fd, name)) {
            remember_temp(fd, name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

// Renames from to to only where to does not exist, where the file system
// can tell; elsewhere it replaces.
int rename_new(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
    return rename(from, to);
}

#ifdef __linux__

// Reads into out what call(buffer, size) gives, where call(nullptr, 0) tells
// the size; asked again when it grew in between (ERANGE).
template <typename Call>
bool read_sized(std::string& out, Call call) {
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.resize(static_cast<size_t>(size));
        if (size == 0) return true;
        size = call(out.data(), out.size());
        if (size >= 0) {
            out.resize(static_cast<size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names of the extended attributes of fd, each ended by a NUL; none
// where the file system has none.
bool list_xattrs(int fd, std::string& names) {
    if (read_sized(names, [fd](char* at, size_t size) { return flistxattr(fd, at, size); }))
        return true;
    // A file system without them has none to copy.
    names.clear();
    return errno == ENOTSUP;
}

bool get_xattr(int fd, const char* name, std::string& value) {
    return read_sized(value,
                      [fd, name](char* at, size_t size) { return fgetxattr(fd, name, at, size); });
}

bool has_name(const std::string& names, const char* name) {
    for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1)
        if (strcmp(names.c_str() + at, name) == 0) return true;
    return false;
}

// The POSIX access list is one of them (system.posix_acl_access).  What
// the new file got from its directory (a default access list) and the old
// one lacks goes, so that the new file grants no more.
bool copy_xattrs(int from, int to) {
    std::string want, have, value, current;
    if (!list_xattrs(from, want) || !list_xattrs(to, have)) return false;
    for (size_t at = 0; at < have.size(); at += strlen(have.c_str() + at) + 1) {
        const char* name = have.c_str() + at;
        if (!has_name(want, name) && fremovexattr(to, name) != 0 && errno != ENODATA) return false;
    }
    for (size_t at = 0; at < want.size(); at += strlen(want.c_str() + at) + 1) {
        const char* name = want.c_str() + at;
        if (!get_xattr(from, name, value)) return false;
        if (get_xattr(to, name, current) && current == value) continue;
        if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The flags that chattr shows and that a new file can take from an old one.
// The immutable and append-only ones never come here: such a file cannot
// be opened for writing.
constexpr int copied_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                             FS_NOCOMP_FL;

bool copy_flags(int from, int to) {
    int want = 0, have = 0;
    // A file system without flags has none to copy.
    if (ioctl(from, FS_IOC_GETFLAGS, &want) != 0 || (want & copied_flags) == 0) return true;
    if (ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return false;
    int flags = (have & ~copied_flags) | (want & copied_flags);
    return flags == have || ioctl(to, FS_IOC_SETFLAGS, &flags) == 0;
}

// File systems whose overwrites take new space, which a reservation made
// beforehand does not cover: btrfs, bcachefs and ZFS.
bool copies_on_write(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0x9123683eUL || type == 0xca451a4eUL || type == 0x2fc12fc1UL;
}

#else

bool copy_xattrs(int, int) {
    return true;
}

bool copy_flags(int, int) {
    return true;
}

bool copies_on_write(int) {
    return false;
}

#endif

// Writes zeros to fd from from to to.
bool write_zeros(int fd, uint64_t from, uint64_t to) {
    std::string zeros(static_cast<size_t>(std::min<uint64_t>(to - from, write_batch)), '\0');
    while (from < to) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, zeros.size()));
        ssize_t done = pwrite(fd, zeros.data(), n, static_cast<off_t>(from));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        from += static_cast<uint64_t>(done);
    }
    return true;
}

} // namespace

Found open_target(const char* name, Target& target) {
    target.name = name;
    struct stat st;
    // Opening a device or a FIFO could act on it, and a rename over one
    // would replace the node itself.
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Found::error;
    }
    constexpr int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name, O_RDWR | flags);
    target.readable = fd >= 0;
    // A file that may be written but not read is rewritten without a copy
    // to write back.
    if (fd < 0 && errno == EACCES) fd = ::open(name, O_WRONLY | flags);
    if (fd < 0 && errno == ENOENT) {
        if (lstat(name, &st) != 0) {
            if (errno != ENOENT) return Found::error;
            target.path = name;
            target.dir = dir_of(target.path);
            return Found::nothing;
        }
        // A link that leads nowhere: its target is made through it, so that
        // the system decides whether this link may be followed.
        fd = ::open(name, O_RDWR | O_CREAT | flags, 0666);
        target.created = target.readable = fd >= 0;
    }
    if (fd < 0) return Found::error;
    target.file.reset(fd);
    if (fstat(fd, &st) != 0) return Found::error;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Found::error;
    }
    set_identity(target, st);
    if (!real_path(name, fd, target.identity, target.path)) return Found::error;
    target.dir = dir_of(target.path);
    if (target.created) remember_created(target);
    return Found::file;
}

bool same_file(const Target& target) {
    struct stat st;
    if (stat(target.name, &st) != 0 || !same_identity(st, target.identity)) return false;
    return target.path == target.name ||
           (lstat(target.path.c_str(), &st) == 0 && same_identity(st, target.identity));
}

bool can_replace(const Target& target) {
    struct stat st, dir_st;
    if (fstat(fd_of(target.file.get()), &st) != 0 || stat(target.dir.c_str(), &dir_st) != 0)
        return false;
    // Its other names would go on showing the old content.
    if (st.st_nlink > 1) return false;
    if (faccessat(AT_FDCWD, target.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    // In a sticky directory only the owner of the file or of the directory
    // may take the file's name, or root.
    uid_t me = geteuid();
    if ((dir_st.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != dir_st.st_uid)
        return false;
    return !appends_only(target.dir);
}

bool appends_only(const PathText& dir) {
#ifdef STATX_ATTR_APPEND
    struct statx sx;
    if (statx(AT_FDCWD, dir.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
#else
    (void)dir;
    return false;
#endif
}

bool is_refusal(int error) {
    // A file server refuses with EBUSY to rename over a file open anywhere.
    return error == EACCES || error == EPERM || error == EBUSY;
}

void set_busy_error() {
    errno = EBUSY;
}

File create_temp(const PathText& dir, bool replacing, PathText& name) {
    Guard guard;
    name.clear();
    mode_t mode = replacing ? 0600 : 0666;
#ifdef O_TMPFILE
    // The unnamed file gets its name through /proc later, so that must be
    // there.  Any failure here is worth a try of the named way.
    if (access("/proc/self/fd", X_OK) == 0) {
        int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
        if (fd >= 0) return File(fd);
    }
#endif
    if (appends_only(dir)) {
        errno = EPERM;
        return File();
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(dir, attempt);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            remember_temp(fd, name);
            return File(fd);
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return File();
}

void drop_temp(File& temp, PathText& name) {
    Guard guard;
    forget_temp();
    temp.reset();
    if (!name.empty()) unlink(name.c_str());
    name.clear();
}

bool copy_metadata(FileId from_file, FileId to_file) {
    int from = fd_of(from_file), to = fd_of(to_file);
    struct stat st;
    if (fstat(from, &st) != 0) return false;
    // The owner first, then the permission bits, because a change of owner
    // clears the set-id bits.  Only root may give a file away: another
    // user's file is rewritten in place instead, so that its owner and
    // group, and with them who may read it, stay.
    if (fchown(to, st.st_uid, st.st_gid) != 0 || fchmod(to, st.st_mode & 07777) != 0) return false;
    return copy_xattrs(from, to) && copy_flags(from, to);
}

bool lock(FileId file) {
    int fd = fd_of(file);
#ifdef F_OFD_SETLKW
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &whole) == 0) return true;
        if (errno != EINTR) break;
    }
    // Older systems lack locks of the open file; flock is the same there.
    if (errno != EINVAL) return errno == ENOLCK || errno == EOPNOTSUPP;
#endif
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) break;
    }
    // A file system that has no locks leaves the runs unordered.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
}

bool write_at(FileId file, std::string_view data, uint64_t offset) {
    if (!write_all(file, data)) return false;
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a start, which a file system may ignore: the sync does the rest.
    // It is made for each whole stretch, as a start for every small batch
    // cost more time than it saved.
    uint64_t end = offset + data.size();
    if (end / writeback_stretch > offset / writeback_stretch) {
        uint64_t from = offset / writeback_stretch * writeback_stretch;
        uint64_t to = end / writeback_stretch * writeback_stretch;
        sync_file_range(fd_of(file), static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)offset;
#endif
    return true;
}

bool read_all(FileId file, std::string& content) {
    content.clear();
    struct stat st;
    if (fstat(fd_of(file), &st) == 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = pread(fd_of(file), buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool sync(FileId file) {
    return fsync(fd_of(file)) == 0;
}

bool make_room(FileId file, uint64_t length) {
    int fd = fd_of(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    auto old_size = static_cast<uint64_t>(st.st_size);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        length > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    // Writing the previous content back would not fit either, as an
    // overwrite there frees none of the old space until it is complete.
    struct statvfs vfs;
    if (copies_on_write(fd) && fstatvfs(fd, &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < length) {
        errno = ENOSPC;
        return false;
    }
    if (length == 0) return true;
#ifdef FALLOC_FL_KEEP_SIZE
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    // Where nothing can be reserved, the file grows with zeros, and is cut
    // back to its content if that fails.
    if (length <= old_size || write_zeros(fd, old_size, length)) return true;
    int error = errno;
    // The content is whole either way; only the zeros would stay.
    if (ftruncate(fd, static_cast<off_t>(old_size)) != 0) error = errno;
    errno = error;
    return false;
}

bool overwrite(FileId file, std::string_view content) {
    int fd = fd_of(file);
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    for (size_t done = 0; done < content.size(); done += write_batch)
        if (!write_at(file, content.substr(done, write_batch), done)) return false;
    return ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
}

Placed place(File& temp, PathText& temp_name, const PathText& path, bool replace) {
    Guard guard;
    int fd = fd_of(temp.get());
    if (temp_name.empty()) {
        // A new AREAS.BBS takes its own name straight away.
        if (!replace) {
            if (!link_unnamed(fd, path)) return errno == EEXIST ? Placed::taken : Placed::failed;
            if (temp.close()) return Placed::done;
            int error = errno;
            unlink(path.c_str());
            errno = error;
            return Placed::failed;
        }
        if (!name_unnamed(fd, dir_of(path), temp_name)) return Placed::failed;
    }
    // Closed first: a file server would refuse to rename, and the signal
    // handler to remove, a file still open.
    pending_fd = -1;
    bool closed = temp.close();
    int error = errno;
    if (closed && (replace ? rename(temp_name.c_str(), path.c_str())
                           : rename_new(temp_name.c_str(), path.c_str())) == 0) {
        forget_temp();
        temp_name.clear();
        return Placed::done;
    }
    if (closed) error = errno;
    Placed outcome = !closed                        ? Placed::failed
                     : !replace && error == EEXIST  ? Placed::taken
                     : replace && is_refusal(error) ? Placed::refused
                                                    : Placed::failed;
    if (outcome != Placed::failed) {
        // The file is ours, but has the previous file's mode, which may not
        // let its owner read it.
        int source = chmod(temp_name.c_str(), S_IRUSR | S_IWUSR) == 0
                         ? ::open(temp_name.c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
        if (source >= 0) {
            temp.reset(source);
            remember_temp(source, temp_name);
            errno = error;
            return outcome;
        }
    }
    drop_temp(temp, temp_name);
    errno = error;
    return Placed::failed;
}

Placed create_new(Target& target) {
    int fd = ::open(target.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? Placed::taken : Placed::failed;
    target.file.reset(fd);
    target.created = target.readable = true;
    struct stat st;
    if (fstat(fd, &st) != 0) return Placed::failed;
    set_identity(target, st);
    remember_created(target);
    return Placed::done;
}

bool sync_dir(const PathText& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return close_file(fd) && ok;
}

void remove_created(Target& target) {
    forget_created();
    if (same_file(target)) unlink(target.path.c_str());
    target.created = false;
}

void keep_created(Target& target) {
    forget_created();
    target.created = false;
}

Guard::Guard() {
    if (guard_depth++ > 0) return;
    sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &guard_saved);
}

Guard::~Guard() {
    if (--guard_depth == 0) sigprocmask(SIG_SETMASK, &guard_saved, nullptr);
}

// A signal the caller ignores (as under nohup) or kept blocked is no
// interruption, though the system holds it pending all the same.
bool Guard::interrupted() const {
    sigset_t set;
    sigpending(&set);
    for (int sig : cleanup_signals) {
        struct sigaction action;
        if (sigismember(&set, sig) && !sigismember(&guard_saved, sig) &&
            sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            return true;
    }
    return false;
}

} // namespace output_system

// A file still open could not be removed on some network file systems, so
// it is closed first.
void discard_output_from_signal() {
    using namespace output_system;
    if (pending_fd >= 0) close(pending_fd);
    if (pending_name[0] != '\0') unlink(pending_name);
    struct stat st;
    if (created_name[0] != '\0' && lstat(created_name, &st) == 0 &&
        same_identity(st, created_identity))
        unlink(created_name);
}
