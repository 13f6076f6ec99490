#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Puts the previous file back after its replacement could not be made
// durable, so that a failed run is a failed run all the way.
void restore_previous(const std::string& backup, const std::string& target) {
    if (!backup.empty())
        rename(backup.c_str(), target.c_str());
    else
        unlink(target.c_str());
}

} // namespace

bool write_all(intptr_t file, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(static_cast<int>(file), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool SafeOutput::write(std::string_view data) {
    failed_ = failed_ || file_ < 0 || !write_all(file_, data);
    return !failed_;
}

bool SafeOutput::open(const char* name) {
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
        // The file is never opened for writing, so ask the system whether
        // this user could.
        int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
    } else if (errno != ENOENT) {
        return false;
    }

    SignalBlock block;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = target_ + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        file_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file_ >= 0 || errno != EEXIST) break;
    }
    if (file_ < 0) {
        temp_.clear();
        return false;
    }
    remember_temp(temp_);
    if (had_previous_) {
        // Keep the owner where the system lets us (only root may give a file
        // away), then the permission bits, in that order because a change of
        // owner clears the set-id bits.
        [[maybe_unused]] int owner_kept = fchown(static_cast<int>(file_), st.st_uid, st.st_gid);
        if (fchmod(static_cast<int>(file_), st.st_mode & 07777) != 0) {
            discard();
            return false;
        }
    }
    return true;
}

bool SafeOutput::commit() {
    if (file_ < 0) return false;
    SignalBlock block;
    bool ok = !failed_ && fsync(static_cast<int>(file_)) == 0;
    int fd = static_cast<int>(file_);
    file_ = -1;
    ok = (::close(fd) == 0) && ok;
    // An interruption that came while the file was being written still
    // counts: the previous file stays.
    if (!ok || block.interrupted()) {
        discard();
        return false;
    }

    // A second name for the previous file lets a failed directory sync be
    // undone.  File systems without hard links simply go without.
    std::string backup;
    if (had_previous_) {
        backup = temp_ + ".old";
        if (link(target_.c_str(), backup.c_str()) != 0) backup.clear();
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        if (!backup.empty()) unlink(backup.c_str());
        discard();
        return false;
    }
    temp_.clear();
    pending_temp[0] = '\0';
    // The run is done only once the directory is synced, so a failed sync
    // or a signal that came meanwhile puts the previous file back.
    if (!sync_dir(dir_) || block.interrupted()) {
        // Without a second name the previous file is already gone, and the
        // new one is better than none.
        if (backup.empty() && had_previous_) return false;
        restore_previous(backup, target_);
        sync_dir(dir_);
        return false;
    }
    if (!backup.empty()) unlink(backup.c_str());
    return true;
}

void SafeOutput::discard() {
    if (file_ >= 0) {
        ::close(static_cast<int>(file_));
        file_ = -1;
    }
    if (!temp_.empty()) {
        SignalBlock block;
        unlink(temp_.c_str());
        temp_.clear();
        pending_temp[0] = '\0';
    }
}

void discard_output_from_signal() {
    if (pending_temp[0] != '\0') unlink(pending_temp);
}
