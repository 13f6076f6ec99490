// Open files as the system knows them, and writing all of a buffer.
//
// A file is a descriptor on POSIX and a HANDLE on Windows, both carried as
// an intptr_t so that the code above the system layer needs neither.
#pragma once

#include <cstddef>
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
// full stop.  Example: ENOSPC gives "No space left on device".  On Windows
// the text is in the console's output code page where the program has a
// console, redirected or not, and in the OEM code page where it has none.
std::string error_text(int error);

// close_file: closes file; false, with the system's error kept, when the
// system reports that closing failed (as a network file system may, for
// data written earlier).
bool close_file(FileId file);

// write_text: writes text as write_all does, for a log or a message.  On
// Windows, where a text file ends its lines in CR LF, each LF goes out as
// CR LF when file is no console; elsewhere text goes out as it is.
bool write_text(FileId file, std::string_view text);

// Paths are names as open_for_reading takes them: the bytes of the name on
// POSIX; on Windows, whose names are Unicode, the name in UTF-8.

// open_for_reading: opens path for reading, sharing it with other readers
// and writers.  no_file, with the system's error kept, when it cannot; a
// directory is refused too (with EISDIR on POSIX, where it would open).
FileId open_for_reading(const std::string& path);

// read_some: reads up to size bytes of file into buffer, going on after an
// interruption.  Returns the count read, 0 at the end (also when the writer
// of a Windows pipe has gone), or -1 with the system's error kept.
long long read_some(FileId file, char* buffer, size_t size);

// What is known of an open file: whether it is a regular file, and its size
// and modification time, by which a change is told.
struct FileState {
    bool regular = false;
    long long size = 0, mtime_s = 0, mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

// file_state: the state of file now; false, with the system's error kept,
// when the system cannot tell.
bool file_state(FileId file, FileState& state);

// wait_readable: whether data, an end or an error is ready to be read from
// file within milliseconds; an interrupted wait counts as ready.  Windows
// cannot be asked that of a file, so there it is always true.
bool wait_readable(FileId file, int milliseconds);

// is_not_found: whether error, as last_error() gives it, says that a file
// or a directory on its way does not exist.
bool is_not_found(int error);

// is_path_separator: whether c ends a directory part of a path: '/' on
// POSIX, and also '\\' and the ':' after a drive letter on Windows.
bool is_path_separator(char c);

// directory_of: the directory part of path, its last separator included;
// empty for a file of the current directory.  Example: "conf/squish.cfg"
// gives "conf/", "squish.cfg" gives "".
inline std::string directory_of(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !is_path_separator(path[end - 1])) --end;
    return path.substr(0, end);
}

// path_from_text: a name written in a configuration, as a path.  On Windows
// its bytes are taken in the ANSI code page, as the system's own calls take
// such names; elsewhere the name is the path.
std::string path_from_text(std::string_view name);

// name_for_messages: path as messages show it.  On Windows it is written in
// the code page that messages take (see error_text), with '?' for what that
// code page lacks; elsewhere it is path itself.
std::string name_for_messages(std::string_view path);

// FileKey: which file an open file or a path is, whatever name leads to
// it: device and inode on POSIX, volume serial number and file index on
// Windows.  Two names of one file, by a link or by another case of the
// name where the system folds case, give the same key.
struct FileKey {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileKey&) const = default;
};

// file_key: the key of file; false, with the system's error kept, when the
// system cannot tell.
bool file_key(FileId file, FileKey& key);

// path_key: the key of the file or directory that path leads to, links
// followed; false, with the system's error kept, when there is none or the
// system cannot tell.
bool path_key(const std::string& path, FileKey& key);

// NativeName: a name as the system gives it: bytes on POSIX, UTF-16 on
// Windows.
#ifdef _WIN32
using NativeName = std::wstring;
#else
using NativeName = std::string;
#endif

// same_entry_name: whether name, a name of an entry of the directory open as
// dir (a path as file.h has it, of which only the last part counts), and
// native, the last part of a native name, name one entry there, as that
// directory compares names: on Windows without regard to case; on POSIX
// byte for byte, unless Linux tells that the directory folds the case of
// a-z (its own FAT, exFAT, NTFS or SMB, or a case-folding directory); FUSE
// cannot tell.  An empty
// last part names nothing.  Example: "conf/areas.bbs" and "AREAS.BBS" name
// one entry on Windows, and two in an ext4 directory.
bool same_entry_name(FileId dir, std::string_view name, const NativeName& native);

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
