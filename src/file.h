// Open files as the system knows them, and writing all of a buffer.
//
// A file is a descriptor on POSIX and a HANDLE on Windows, both carried as
// an intptr_t so that the code above the system layer needs neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using FileId = intptr_t;
inline constexpr FileId no_file = -1;

// write_all: writes all of data to file, going on after short writes and
// interruptions.  false, with the system's error kept (errno, or the Windows
// last error), when a write fails or takes no byte; an empty data is true.
bool write_all(FileId file, std::string_view data);

// last_error: the system's error of the latest call of this layer that
// failed: errno on POSIX, GetLastError() on Windows.
int last_error();
// error_text: the system's own text for such an error, one line without a
// full stop.  Example: ENOSPC gives "No space left on device".
std::string error_text(int error);

// close_file: closes file; false, with the system's error kept, when the
// system reports that closing failed (as a network file system may, for
// data written earlier).
bool close_file(FileId file);

// File: one open file, closed when the File goes.  Where the outcome of
// the close matters, close() closes at once and reports it.
class File {
  public:
    File() = default;
    explicit File(FileId id) : id_(id) {}
    File(File&& other) noexcept : id_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    FileId get() const { return id_; }
    explicit operator bool() const { return id_ != no_file; }
    // release: gives up the file without closing it.
    FileId release() {
        FileId id = id_;
        id_ = no_file;
        return id;
    }
    // close: true when there was no file or it closed cleanly.
    bool close() { return id_ == no_file || close_file(release()); }
    // reset: closes the file held, ignoring the outcome, and holds id.
    void reset(FileId id = no_file) {
        if (id_ != no_file) close_file(id_);
        id_ = id;
    }

  private:
    FileId id_ = no_file;
};
