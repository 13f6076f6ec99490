#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "signals.h"

namespace {

// The signal handler must find the file to remove without touching the heap,
// so its name is kept in a fixed buffer as well.
char pending_temp[PATH_MAX + 1];

// Blocks the signals the program cleans up after, so that a temporary file
// is never created or renamed without pending_temp knowing of it.
class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set = cleanup_signal_set();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    // Whether a signal that will end the run once unblocked is waiting.  One
    // the caller ignores (as under nohup) or kept blocked is no interruption,
    // though the system holds it pending all the same.
    bool interrupted() const {
        sigset_t set;
        sigpending(&set);
        for (int sig : cleanup_signals) {
            struct sigaction action;
            if (sigismember(&set, sig) && !sigismember(&saved_, sig) &&
                sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
                return true;
        }
        return false;
    }

  private:
    sigset_t saved_;
};

void remember_temp(const std::string& path) {
    if (path.size() < sizeof pending_temp)
        memcpy(pending_temp, path.c_str(), path.size() + 1);
    else
        pending_temp[0] = '\0';
}

// What a copy from a temporary file reads at a time.
constexpr size_t copy_chunk = 256 * 1024;

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows a chain of symbolic links to the file that really gets written,
// even when the last link dangles.  Gives up after as many links as the
// system itself would follow.
std::string resolve_links(const char* name) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) return path;
        link.resize(static_cast<size_t>(n));
        if (link[0] == '/')
            path = link;
        else
            path = dir_of(path) + "/" + link;
    }
    return path;
}

bool sync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// Whether dir lets names be added but none removed or renamed (chattr +a).
// Where the system cannot tell, it is taken to be an ordinary directory.
bool appends_only(const std::string& dir) {
#ifdef STATX_ATTR_APPEND
    struct statx sx;
    if (statx(AT_FDCWD, dir.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
#else
    return false;
#endif
}

// Whether a file renamed over the previous one, st, in dir would take its
// place for every name it has, as far as the system tells beforehand.
bool rename_can_replace(const std::string& dir, const struct stat& st) {
    // Its other names would go on showing the old content.
    if (st.st_nlink > 1) return false;
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    // In a sticky directory only the owner of the file or of the directory
    // may take the file's name, or root.
    struct stat dir_st;
    if (stat(dir.c_str(), &dir_st) != 0) return false;
    uid_t me = geteuid();
    if ((dir_st.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != dir_st.st_uid)
        return false;
    return !appends_only(dir);
}

// A short name in dir, whatever the length of the target's own, so that it
// always fits.
std::string temp_name(const std::string& dir, unsigned attempt) {
    return dir + "/echoxlat-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Creates a file for new content in dir, open for reading and writing.  It
// has no name where the system allows that, so that not even SIGKILL leaves
// it behind; otherwise, if allow_named, it is created exclusively under a
// temp_name, given in name (empty for an unnamed file).  Signals must be
// blocked, so that a named file never exists without pending_temp knowing.
int create_temp(const std::string& dir, bool allow_named, std::string& name) {
    name.clear();
#ifdef O_TMPFILE
    // The unnamed file gets its name through /proc later, so that must be
    // there.  Any failure here is worth a try of the named way.
    if (access("/proc/self/fd", X_OK) == 0) {
        int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
    }
#endif
    if (!allow_named) return -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(dir, attempt);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            remember_temp(name);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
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
            remember_temp(name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

// Copies all of source, from its start, to the current offset of target;
// gives the number of bytes copied, or -1 when a read or a write fails.
off_t copy_all(int source, int target) {
    std::string buffer(copy_chunk, '\0');
    off_t done = 0;
    for (;;) {
        ssize_t n = pread(source, buffer.data(), buffer.size(), done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return done;
        if (!write_all(target, std::string_view(buffer.data(), static_cast<size_t>(n)))) return -1;
        done += n;
    }
}

// Takes the room for length bytes of fd before a byte of it is
// overwritten, so that a full disk refuses a rewrite in place while the
// previous content is still whole; the file keeps its size meanwhile.
// false only when the room is not there.  A system or file system that
// cannot reserve room goes without.
bool reserve(int fd, off_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (length > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0)
        return errno != ENOSPC && errno != EDQUOT;
#else
    (void)fd;
    (void)length;
#endif
    return true;
}

} // namespace

// A file that holds in-place content too large for memory: in the
// temporary directory, since the target's own may take no new file, and
// without a name from the start.
intptr_t SafeOutput::create_spill() {
    const char* tmpdir = getenv("TMPDIR");
    std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    SignalBlock block;
    std::string name;
    int fd = create_temp(dir, true, name);
    if (!name.empty()) {
        unlink(name.c_str());
        pending_temp[0] = '\0';
    }
    return fd;
}

bool SafeOutput::open_target(const char* name) {
    target_ = resolve_links(name);
    dir_ = dir_of(target_);

    struct stat st;
    had_previous_ = stat(target_.c_str(), &st) == 0;
    if (had_previous_) {
        // Renaming over a device or a FIFO would replace the node itself.
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        // Opening it asks the system whether this user may write it, and a
        // rewrite in place, should it come to that, writes through it.
        target_file_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (target_file_ < 0) return false;
        in_place_ = !rename_can_replace(dir_, st);
        if (in_place_) return true;
    } else if (errno != ENOENT) {
        return false;
    }

    SignalBlock block;
    // A name made in a directory that only appends could never be removed.
    bool may_name = !appends_only(dir_);
    file_ = create_temp(dir_, may_name, temp_);
    if (file_ < 0) {
        // The previous file can still be rewritten where nothing can be
        // made beside it, and an appending directory still takes the new
        // file's own name, made when the content is complete.
        in_place_ = had_previous_ ? errno == EACCES || errno == EPERM
                                  : !may_name && faccessat(AT_FDCWD, dir_.c_str(), W_OK | X_OK,
                                                           AT_EACCESS) == 0;
        return in_place_;
    }
    if (had_previous_) {
        // The owner first, then the permission bits, because a change of
        // owner clears the set-id bits.  Only root may give a file away: a
        // file of another user's is rewritten in place instead, so that its
        // owner and group, and with them who may read it, stay.
        if (fchown(static_cast<int>(file_), st.st_uid, st.st_gid) != 0) {
            close_temp();
            in_place_ = true;
            return true;
        }
        if (fchmod(static_cast<int>(file_), st.st_mode & 07777) != 0) {
            discard();
            return false;
        }
    }
    return true;
}

// Writes the new content, from source or else from memory, over the
// previous file from its start and cuts it to that length.  Without a
// previous file (in a directory that only appends) the file is made here.
bool SafeOutput::rewrite(intptr_t source) {
    off_t length = static_cast<off_t>(staged_.size());
    struct stat st;
    if (source >= 0) {
        if (fstat(static_cast<int>(source), &st) != 0) return false;
        length = st.st_size;
    }
    int fd = static_cast<int>(target_file_);
    if (fd < 0) fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    target_file_ = -1;
    bool ok = reserve(fd, length);
    if (ok)
        ok =
            source >= 0 ? copy_all(static_cast<int>(source), fd) == length : write_all(fd, staged_);
    ok = ok && ftruncate(fd, length) == 0 && fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

bool SafeOutput::commit_target() {
    SignalBlock block;
    // An interruption that came while the content was being written or
    // synced still counts: the previous file stays.
    if (failed_ || block.interrupted() || (!in_place_ && file_ < 0)) {
        discard();
        return false;
    }
    if (in_place_) {
        bool ok = rewrite(file_);
        discard();
        return ok;
    }

    int fd = static_cast<int>(file_);
    if (fsync(fd) != 0 || block.interrupted()) {
        discard();
        return false;
    }
    // A new AREAS.BBS takes its own name straight away; where one has come
    // meanwhile, it is replaced like a previous file.
    bool placed = false;
    if (temp_.empty() && !had_previous_) {
        placed = link_unnamed(fd, target_);
        if (!placed && errno != EEXIST) {
            discard();
            return false;
        }
    }
    if (!placed && temp_.empty() && !name_unnamed(fd, dir_, temp_)) {
        discard();
        return false;
    }
    file_ = -1;
    if (::close(fd) != 0) {
        if (placed) unlink(target_.c_str());
        discard();
        return false;
    }
    if (!placed && rename(temp_.c_str(), target_.c_str()) != 0) {
        // A refusal the system did not foretell still leaves the previous
        // file to rewrite, from the complete temporary file.  That file is
        // ours, but has the previous file's mode, which may not let us read.
        bool ok = false;
        if ((errno == EACCES || errno == EPERM) && target_file_ >= 0 &&
            chmod(temp_.c_str(), S_IRUSR | S_IWUSR) == 0) {
            int source = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
            close_temp();
            ok = source >= 0 && rewrite(source);
            if (source >= 0) ::close(source);
        }
        discard();
        return ok;
    }
    temp_.clear();
    pending_temp[0] = '\0';
    // The new file is in place for good now: a failed sync is reported with
    // it there, and a signal ends the process only once that is known.
    bool ok = sync_dir(dir_);
    discard();
    return ok;
}

void SafeOutput::close_temp() {
    SignalBlock block;
    if (file_ >= 0) {
        ::close(static_cast<int>(file_));
        file_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        pending_temp[0] = '\0';
    }
}

void SafeOutput::discard() {
    close_temp();
    if (target_file_ >= 0) {
        ::close(static_cast<int>(target_file_));
        target_file_ = -1;
    }
    std::string().swap(staged_);
    in_place_ = false;
}

void discard_output_from_signal() {
    if (pending_temp[0] != '\0') unlink(pending_temp);
}
