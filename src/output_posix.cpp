// The file operations of output_system.h on POSIX systems, with what Linux
// adds (unnamed files, clones, locks of the open file, file flags and
// extended attributes): every step after the name is resolved is made
// relative to the directory held open, never again by path.  The only
// other paths are /proc's: /proc/self/fd, which reaches a file that the
// run holds, and the kernel's setting for links in shared directories.
#include "output_system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include "file.h"
#include "signals.h"

namespace output_system {

namespace {

// The temporary file of the output being written, which the signal handler
// closes (a file still open could not be removed on some network file
// systems) and whose name it then removes.  Set with signals held back.
Temp* active = nullptr;

int guard_depth = 0;
sigset_t guard_saved;

// How many symbolic links a name may pass through, as Linux allows.
constexpr int max_links = 40;
// How often resolving may find that the name changed under it.
constexpr int resolve_rounds = 10;
// How long a commit waits, at most, for a lock that another process holds,
// as the sharing retries on Windows: a run commits in far less, and a
// reader's lock is given back when that reader pleases.
constexpr long lock_wait_ms = 2000;
// The room an overwrite that takes new space must find besides its data:
// as much again, and this for the file system's own records, as a small
// btrfs that mixes them with the data took (an overwrite of 2 MiB failed
// with 3.7 MB reported free, and so did its write-back from a clone).
constexpr uint64_t room_margin = 4 << 20;

int fd_of(FileId file) {
    return static_cast<int>(file);
}

// The name by which the system reaches the file open as fd itself.
std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

FileKey key_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Closes the temporary file, as far as the handler knows it.
bool close_temp(Temp& temp) {
    Guard guard;
    FileId file = temp.file;
    temp.file = no_file;
    return file == no_file || close_file(file);
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Found::failed, with error as the system's.
Found failed(int error) {
    errno = error;
    return Found::failed;
}

// Splits a name into the directory it names first and its last part.
void split(const std::string& name, std::string& dir, std::string& leaf) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        leaf = name;
        return;
    }
    dir = slash == 0 ? "/" : name.substr(0, slash);
    leaf = name.substr(slash + 1);
    // "dir/" names the directory itself.
    if (leaf.empty()) leaf = ".";
}

// The text of the symbolic link open as fd.
bool read_link(int fd, std::string& text) {
    text.assign(PATH_MAX, '\0');
    ssize_t n = readlinkat(fd, "", text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= text.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    text.resize(static_cast<size_t>(n));
    return true;
}

bool appends_only(int dir) {
#ifdef STATX_ATTR_APPEND
    struct statx sx;
    if (statx(dir, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
#else
    (void)dir;
    return false;
#endif
}

// Whether the kernel refuses to follow a link that another user left in a
// sticky directory that all may write (fs.protected_symlinks).  Where the
// setting cannot be read, it is taken to be on.
bool protects_symlinks() {
    File setting(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    char value = '1';
    if (setting && ::read(fd_of(setting.get()), &value, 1) != 1) value = '1';
    return value != '0';
}

// The kernel's own rule for following the link link_st in dir: the link is
// the follower's, or its directory is not sticky and writable by all, or
// the link is the directory owner's.  The walk reads links itself, so it
// must apply the rule itself, or a planted link would be followed where a
// shell's > would refuse it.
bool may_follow(int dir, const struct stat& link_st) {
    if (link_st.st_uid == geteuid()) return true;
    struct stat dir_st;
    if (fstat(dir, &dir_st) != 0) return false;
    if ((dir_st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return dir_st.st_uid == link_st.st_uid || !protects_symlinks();
}

// Whether a user other than this one and root may write dir: its owner,
// who may give itself leave, its group, everyone, or a user or group its
// access list names, which the group bits then bound as the list's mask.
// Such a user can swap any name there between two calls.
bool others_may_write(int dir) {
    struct stat st;
    if (fstat(dir, &st) != 0) return true;
    return (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH));
}

// Follows name to the directory that holds its real file, as the system
// would: each link's text is read from the link itself, followed only
// where the kernel would follow it, and its directory part opened by the
// system, which applies its rules to every link on the way.  Ends holding
// that directory in target.dir and the last name in target.name: file
// where something has that name (st tells what), else nothing.
Found walk(const char* name, Target& target, struct stat& st) {
    std::string dir_part, leaf, text;
    split(name, dir_part, leaf);
    File dir;
    bool shared = false;
    for (int links = 0;; ++links) {
        int base = dir ? fd_of(dir.get()) : AT_FDCWD;
        int next = openat(base, dir_part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return Found::dir_failed;
        dir.reset(next);
        shared = shared || others_may_write(next);
        File node(openat(next, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        bool exists = static_cast<bool>(node);
        if (!exists && errno != ENOENT) return Found::failed;
        if (exists && fstat(fd_of(node.get()), &st) != 0) return Found::failed;
        if (!exists || !S_ISLNK(st.st_mode)) {
            target.dir = std::move(dir);
            target.name = leaf;
            target.shared = shared;
            return exists ? Found::file : Found::nothing;
        }
        if (links == max_links) return failed(ELOOP);
        if (!may_follow(next, st)) return failed(EACCES);
        if (!read_link(fd_of(node.get()), text)) return Found::failed;
        split(text, dir_part, leaf);
    }
}

// Removes name in dir if it is still the file identity.
void remove_if_same(int dir, const std::string& name, const FileKey& identity) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && key_of(st) == identity)
        unlinkat(dir, name.c_str(), 0);
}

// Whether error says that what a name led to a moment ago has gone, as
// FUSE and network file systems say of a file that another run has just
// renamed over: the name is looked at again, not given up.
bool vanished(int error) {
    return error == ENOENT || error == ESTALE;
}

// Opens the regular file that target.name is in target.dir.  A plain open
// waits for another holder's lease to break, as a Samba server's oplock
// is, and a signal still ends the run meanwhile.
Found open_file_once(Target& target, const char*& kind) {
    int dir = fd_of(target.dir.get());
    const char* name = target.name.c_str();
    struct stat st, dir_st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::nothing : Found::failed;
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (S_ISLNK(st.st_mode)) return failed(ELOOP);
    if (!S_ISREG(st.st_mode)) {
        kind = kind_of(st.st_mode);
        return Found::not_regular;
    }
    if (fstat(dir, &dir_st) != 0) return Found::dir_failed;
    // In a sticky directory the system refuses to let one user write to a
    // file that another left there (fs.protected_regular), but only on an
    // open that may create it, as a shell's > is; so here the open is one.
    bool sticky = dir_st.st_mode & S_ISVTX;
    int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (sticky ? O_CREAT : 0);
    int fd = openat(dir, name, O_RDWR | flags, 0666);
    target.readable = fd >= 0;
    // A file that may be written but not read can still be replaced.
    if (fd < 0 && errno == EACCES) fd = openat(dir, name, O_WRONLY | flags, 0666);
    if (fd < 0) return errno == ENOENT ? Found::nothing : Found::failed;
    target.file.reset(fd);
    struct stat opened;
    if (fstat(fd, &opened) != 0) return Found::failed;
    target.identity = key_of(opened);
    // The name was free for a moment, and this run may have made the file:
    // it goes again, and the name is free.
    if (sticky && key_of(st) != target.identity && opened.st_size == 0 &&
        opened.st_uid == geteuid()) {
        remove_if_same(dir, target.name, target.identity);
        target.file.reset();
        return Found::nothing;
    }
    return Found::file;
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

// The POSIX access list is one of them (system.posix_acl_access).  What
// the new file got from its directory (a default access list) and the old
// one lacks goes, so that the new file grants no more.
bool copy_xattrs(int from, int to) {
    std::string want, have, value, current;
    if (!list_xattrs(from, want) || !list_xattrs(to, have)) return false;
    std::string wanted = '\0' + want; // each name between two NULs
    for (size_t at = 0; at < have.size(); at += strlen(have.c_str() + at) + 1) {
        const char* name = have.c_str() + at;
        bool kept = wanted.find('\0' + std::string(name) + '\0') != std::string::npos;
        if (!kept && fremovexattr(to, name) != 0 && errno != ENODATA) return false;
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

bool no_flags(int error) {
    return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

// The new file may have taken flags from its directory (no-dump, sync,
// no-atime) that the old one lacks: those go too.  Some flags a file takes
// only while empty (no copy-on-write), so the outcome is read back.
bool copy_flags(int from, int to) {
    int want = 0, have = 0;
    // A failed ioctl leaves want as it was: none.
    if (ioctl(from, FS_IOC_GETFLAGS, &want) != 0 && !no_flags(errno)) return false;
    if (ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return no_flags(errno) && want == 0;
    int flags = (have & ~copied_flags) | (want & copied_flags);
    if (flags == have) return true;
    if (ioctl(to, FS_IOC_SETFLAGS, &flags) != 0 || ioctl(to, FS_IOC_GETFLAGS, &have) != 0)
        return false;
    return (have & copied_flags) == (want & copied_flags);
}

// File systems whose overwrites take new space, which a reservation made
// beforehand does not cover: btrfs, bcachefs and ZFS.
bool copies_on_write(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0x9123683eUL || type == 0xca451a4eUL || type == 0x2fc12fc1UL;
}

const char* const capability_name = "security.capability";

bool get_capability(int fd, std::string& value) {
    if (get_xattr(fd, capability_name, value)) return true;
    value.clear();
    return errno == ENODATA || errno == ENOTSUP;
}

// Also the test, before a write, that it can be given back: setting the
// value the file has changes nothing, and is refused as giving it back
// after the write would be.
bool give_capability(int fd, const std::string& value) {
    return value.empty() || fsetxattr(fd, capability_name, value.data(), value.size(), 0) == 0;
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

bool get_capability(int, std::string& value) {
    value.clear();
    return true;
}

bool give_capability(int, const std::string&) {
    return true;
}

#endif

// Gives temp the first name echoxlat-PID-N.tmp that make(name) can make in
// its directory: a short one, whatever the length of the target's own, so
// that it always fits.
template <typename Make>
bool make_named(Temp& temp, Make make) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name =
            "echoxlat-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        if (make(name)) {
            Guard guard;
            memcpy(temp.name, name.c_str(), std::min(name.size() + 1, sizeof temp.name));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// An unnamed file, made beside the target; -1 where the system has none.
int create_unnamed(int dir, mode_t mode) {
#ifdef O_TMPFILE
    return openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
#else
    (void)dir;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file of temp the name name in dir, by the name through
// which the system reaches the open file; fails if it exists.
bool give_name(const Temp& temp, int dir, const std::string& name) {
    std::string self = proc_path(fd_of(temp.file));
    return linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Renames from to to in dir only where to does not exist, where the file
// system can tell; elsewhere it replaces.
int rename_new(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
    return renameat(dir, from, dir, to);
}

// io_all: reads the size bytes at offset at of fd into data, or writes
// them there from data, whole, going on after short counts and
// interruptions.  A count of 0 fails: EIO for a read, which met the end
// early, ENOSPC for a write.  touched is set once a byte is written.
enum class Io { read, write };
bool io_all(Io io, int fd, char* data, size_t size, uint64_t at, bool& touched) {
    while (size > 0) {
        auto where = static_cast<off_t>(at);
        ssize_t n = io == Io::read ? pread(fd, data, size, where) : pwrite(fd, data, size, where);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = io == Io::read ? EIO : ENOSPC;
            return false;
        }
        touched = touched || io == Io::write;
        data += n;
        size -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Copies the bytes from begin to end of from to the same place in to, or
// zeros where from is -1; read_failed tells whether it was from that
// failed.
bool copy_range(int from, int to, uint64_t begin, uint64_t end, bool& touched, bool& read_failed) {
    char buffer[64 * 1024] = {};
    for (uint64_t at = begin; at < end;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, end - at));
        read_failed = from >= 0 && !io_all(Io::read, from, buffer, n, at, touched);
        if (read_failed || !io_all(Io::write, to, buffer, n, at, touched)) return false;
        at += n;
    }
    return true;
}

// Copies the size bytes of from to the empty to, leaving its holes holes;
// read_failed tells whether it was from that failed.
bool copy_sparse(int from, int to, uint64_t size, bool& read_failed) {
    bool touched = false;
    for (uint64_t at = 0; at < size;) {
        off_t data = lseek(from, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;
        // Where the system cannot tell, it is all data.
        uint64_t begin = data < 0 ? at : static_cast<uint64_t>(data);
        off_t hole = lseek(from, static_cast<off_t>(begin), SEEK_HOLE);
        uint64_t end = hole < 0 ? size : std::min(size, static_cast<uint64_t>(hole));
        if (!copy_range(from, to, begin, end, touched, read_failed)) return false;
        at = end;
    }
    return ftruncate(to, static_cast<off_t>(size)) == 0;
}

} // namespace

Found open_target(const char* name, Target& target, const char*& kind) {
    for (int round = 0; round < resolve_rounds; ++round) {
        target = Target{};
        // What the system reaches by the name, following links as it would
        // for a shell: a link that it will not follow is refused here.
        File reached(::open(name, O_PATH | O_CLOEXEC));
        if (!reached && errno != ENOENT) return Found::failed;
        struct stat reached_st, st;
        if (reached && fstat(fd_of(reached.get()), &reached_st) != 0) {
            if (vanished(errno)) continue;
            return Found::failed;
        }
        Found found = walk(name, target, st);
        if (found == Found::failed && vanished(errno)) continue;
        if (found != Found::file && found != Found::nothing) return found;
        bool exists = found == Found::file;
        // The walk must end where the system's own did, or the name was
        // changed meanwhile and is resolved again.
        if (exists != static_cast<bool>(reached) ||
            (exists && (st.st_dev != reached_st.st_dev || st.st_ino != reached_st.st_ino)))
            continue;
        // The directory is opened again to be synced, which needs leave to
        // read it; a rename is not chosen where it cannot be made durable.
        File readable(openat(fd_of(target.dir.get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        target.dir_unsyncable = readable ? 0 : errno;
        if (readable) target.dir = std::move(readable);
        return exists ? reopen_target(target, kind) : Found::nothing;
    }
    return failed(EBUSY);
}

Found reopen_target(Target& target, const char*& kind) {
    for (int round = 0; round < resolve_rounds; ++round) {
        target.file.reset();
        Found found = open_file_once(target, kind);
        if (found != Found::failed || !vanished(errno)) return found;
    }
    return failed(EBUSY);
}

bool is_current(const Target& target) {
    struct stat st;
    return fstatat(fd_of(target.dir.get()), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           key_of(st) == target.identity;
}

// Tries the lock once: 1 when it is had, 0 when another holds it, -1 on
// an error.  A file system that has no locks leaves the runs unordered.
int try_lock(int fd, bool& open_file_locks) {
#ifdef F_OFD_SETLK
    if (open_file_locks) {
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return 1;
        if (errno == EAGAIN || errno == EACCES) return 0;
        // Older systems lack locks of the open file; flock is the same there.
        if (errno != EINVAL) return errno == ENOLCK || errno == EOPNOTSUPP ? 1 : -1;
        open_file_locks = false;
    }
#else
    open_file_locks = false;
#endif
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno == EWOULDBLOCK) return 0;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 1 : -1;
}

Locked lock(FileId file) {
    bool open_file_locks = true;
    long pause_ms = 1;
    for (long waited_ms = 0;; waited_ms += pause_ms, pause_ms = std::min(pause_ms * 2, 250L)) {
        int got = try_lock(fd_of(file), open_file_locks);
        if (got != 0) return got > 0 ? Locked::held : Locked::failed;
        if (waited_ms >= lock_wait_ms) return Locked::busy;
        // A signal ends the run from its handler meanwhile.
        struct timespec pause = {0, pause_ms * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

bool create_temp(const Target& target, bool replacing, Temp& temp) {
    Guard guard;
    int dir = fd_of(target.dir.get());
    temp = Temp{};
    temp.dir = target.dir.get();
    active = &temp;
    mode_t mode = replacing ? 0600 : 0666;
    // The unnamed file gets its name through /proc later, so that must be
    // there.  Any failure here is worth a try of the named way.
    if (access("/proc/self/fd", X_OK) == 0) temp.file = create_unnamed(dir, mode);
    if (temp.file == no_file && appends_only(dir)) {
        errno = EPERM;
        return false;
    }
    if (temp.file == no_file && !make_named(temp, [&](const std::string& name) {
            int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) temp.file = fd;
            return fd >= 0;
        }))
        return false;
    // Flags that a file takes only while empty are given now; the commit
    // gives the rest, and checks these.
    if (replacing) copy_flags(fd_of(target.file.get()), fd_of(temp.file));
    return true;
}

void drop_temp(Temp& temp) {
    Guard guard;
    close_temp(temp);
    if (temp.name[0] != '\0') unlinkat(fd_of(temp.dir), temp.name, 0);
    temp.name[0] = '\0';
    active = nullptr;
}

bool sync(FileId file) {
    return fsync(fd_of(file)) == 0;
}

bool sync_dir(const Target& target) {
    return fsync(fd_of(target.dir.get())) == 0;
}

// Its other names would go on showing the old content; a name in a
// directory that only appends could not be taken over.
bool can_rename_over(const Target& target) {
    struct stat st;
    return fstat(fd_of(target.file.get()), &st) == 0 && st.st_nlink == 1 &&
           target.dir_unsyncable == 0 && !appends_only(fd_of(target.dir.get()));
}

bool copy_metadata(FileId from_file, FileId to_file) {
    int from = fd_of(from_file), to = fd_of(to_file);
    struct stat st;
    if (fstat(from, &st) != 0) return false;
    // The owner first, then the permission bits, because a change of owner
    // clears the set-ID bits.  Only root may give a file away: another
    // user's file is rewritten in place instead, so that its owner and
    // group, and with them who may read it, stay.
    if (fchown(to, st.st_uid, st.st_gid) != 0 || fchmod(to, st.st_mode & 07777) != 0) return false;
    return copy_xattrs(from, to) && copy_flags(from, to);
}

Placed place(Target& target, Temp& temp, bool replace) {
    Guard guard;
    int dir = fd_of(target.dir.get());
    struct stat temp_st;
    if (fstat(fd_of(temp.file), &temp_st) != 0) {
        int error = errno;
        drop_temp(temp);
        errno = error;
        return Placed::failed;
    }
    const FileKey identity = key_of(temp_st);
    // Whatever fails, the file is closed, and a name it was given goes
    // again, if it still leads to the file.
    auto give_up = [&](int error, const char* name) {
        close_temp(temp);
        if (name[0] != '\0') remove_if_same(dir, name, identity);
        temp.name[0] = '\0';
        errno = error;
        return Placed::failed;
    };
    if (temp.name[0] == '\0' && !replace) {
        // A new AREAS.BBS takes its own name straight away: in a directory
        // that only appends, a name given for a rename could never go.
        if (!give_name(temp, dir, target.name))
            return errno == EEXIST ? Placed::taken : give_up(errno, "");
        return close_temp(temp) ? Placed::done : give_up(errno, target.name.c_str());
    }
    auto link_named = [&](const std::string& name) { return give_name(temp, dir, name); };
    if (temp.name[0] == '\0' && !make_named(temp, link_named)) return give_up(errno, "");
    // The file itself, held without opening it, in case its content must go
    // elsewhere after all: an open path is no open file to a file server.
    File held(openat(AT_FDCWD, proc_path(fd_of(temp.file)).c_str(), O_PATH | O_CLOEXEC));
    // Closed first: a file server would refuse to rename a file still open,
    // and reports at the close a write that failed.
    if (!close_temp(temp)) return give_up(errno, temp.name);
    const char* to = target.name.c_str();
    if ((replace ? renameat(dir, temp.name, dir, to) : rename_new(dir, temp.name, to)) == 0) {
        temp.name[0] = '\0';
        return Placed::done;
    }
    int error = errno;
    Placed outcome = !replace && error == EEXIST    ? Placed::taken
                     : replace && is_refusal(error) ? Placed::refused
                                                    : Placed::failed;
    // Where another user may write the directory, the name may lead
    // elsewhere by now, and a rewrite from it would act on that user's
    // choice: the rename's refusal ends the run.  Elsewhere the content is
    // read again from the file held, never through its name.
    if (outcome == Placed::refused && target.shared) outcome = Placed::failed;
    if (outcome == Placed::failed || !held) return give_up(error, temp.name);
    int fd = openat(AT_FDCWD, proc_path(fd_of(held.get())).c_str(), O_RDONLY | O_CLOEXEC);
    // The previous file's mode, which the file has now, may not let this
    // user read it: that is the cause then.
    if (fd < 0) return give_up(errno == EACCES ? errno : error, temp.name);
    temp.file = fd;
    errno = error;
    return outcome;
}

bool keep_previous(const Target& target, Previous& previous) {
    int fd = fd_of(target.file.get());
    struct stat st;
    if (fstat(fd, &st) != 0 || !get_capability(fd, previous.capability)) return false;
    previous.mode = st.st_mode & 07777;
    previous.size = static_cast<uint64_t>(st.st_size);
    if (previous.size == 0) return true;
    // Beside it, a clone costs neither memory nor room, a copy no memory.
    previous.copy.reset(create_unnamed(fd_of(target.dir.get()), 0600));
    if (previous.copy) {
#ifdef FICLONE
        if (ioctl(fd_of(previous.copy.get()), FICLONE, fd) == 0) {
            previous.clone = true;
            return true;
        }
#endif
        // Where the copy finds no room, memory may still hold it.
        bool read_failed = false;
        if (copy_sparse(fd, fd_of(previous.copy.get()), previous.size, read_failed)) return true;
        if (read_failed) return false;
        previous.copy.reset();
    }
    bool touched = false;
    return previous.memory.resize(previous.size) &&
           io_all(Io::read, fd, previous.memory.data(), static_cast<size_t>(previous.size), 0,
                  touched);
}

bool make_room(FileId file, uint64_t length, const Previous& previous) {
    int fd = fd_of(file);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        length > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    // An overwrite there frees none of the old space until it is complete,
    // and the free space that such a file system reports is an estimate.
    // A write-back from a clone shares its blocks again and takes none.
    struct statvfs vfs;
    if ((previous.clone || copies_on_write(fd)) && fstatvfs(fd, &vfs) == 0) {
        uint64_t need = 2 * (length + (previous.clone ? 0 : previous.size)) + room_margin;
        if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < need) {
            errno = ENOSPC;
            return false;
        }
    }
    if (length == 0) return true;
#ifdef FALLOC_FL_KEEP_SIZE
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    // Where nothing can be reserved, the file grows with zeros, and is cut
    // back to its content if that fails.
    bool touched = false, read_failed = false;
    if (length <= previous.size || copy_range(-1, fd, previous.size, length, touched, read_failed))
        return true;
    int error = errno;
    // The content is whole either way; only the zeros would stay.
    if (ftruncate(fd, static_cast<off_t>(previous.size)) != 0) error = errno;
    errno = error;
    return false;
}

bool overwrite(FileId file, const Content& content, const Previous& previous, bool& touched) {
    int fd = fd_of(file);
    bool written = false, read_failed = false;
#ifdef FICLONE
    written = content.clone && ioctl(fd, FICLONE, fd_of(content.file)) == 0;
#endif
    // pwrite only reads the memory it is given.
    char* data = content.memory ? const_cast<char*>(content.memory->view().data()) : nullptr;
    if (!written && data != nullptr)
        written = io_all(Io::write, fd, data, static_cast<size_t>(content.size), 0, touched);
    else if (!written)
        written = copy_range(fd_of(content.file), fd, 0, content.size, touched, read_failed);
    struct stat st;
    if (!written || ftruncate(fd, static_cast<off_t>(content.size)) != 0 || fstat(fd, &st) != 0)
        return false;
    // The owner's own set-ID bits are cleared by a write; only root's stay.
    if ((previous.mode & 06000) != (st.st_mode & 06000) && fchmod(fd, previous.mode & 07777) != 0)
        return false;
    return give_capability(fd, previous.capability) && fsync(fd) == 0;
}

bool can_give_back(FileId file, const Previous& previous) {
    return give_capability(fd_of(file), previous.capability);
}

bool is_refusal(int error) {
    // A file server refuses with EBUSY to rename over a file open anywhere.
    return error == EACCES || error == EPERM || error == EBUSY;
}

int error_of(Why why) {
    static const int errors[] = {EBUSY, EACCES, ENOMEM, ENOENT}; // in the order of Why
    return errors[static_cast<int>(why)];
}

void set_error(Why why) {
    errno = error_of(why);
}

Guard::Guard() {
    if (guard_depth++ > 0) return;
    sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &guard_saved);
}

Guard::~Guard() {
    if (--guard_depth == 0) sigprocmask(SIG_SETMASK, &guard_saved, nullptr);
}

} // namespace output_system

void discard_output_from_signal() {
    using output_system::active;
    if (active == nullptr) return;
    if (active->file != no_file) close(static_cast<int>(active->file));
    if (active->name[0] != '\0') unlinkat(static_cast<int>(active->dir), active->name, 0);
}
