// The few file operations that the replacement of AREAS.BBS is made of, in
// output_posix.cpp and output_win32.cpp; the policy over them is
// output.cpp's, and nothing else calls them.
//
// After open_target, every operation acts through the directory that the
// target holds, never again through the name AREAS.BBS: on POSIX relative
// to its descriptor; on Windows, whose calls take full names, by the full
// name of that directory, which cannot be renamed or removed while it is
// held.  Functions that fail keep the system's error (last_error()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file.h"

namespace output_system {

using PathText = NativeName; // names as the system gives them

// Bytes: content held in memory, grown without exceptions, so that one too
// large for memory is a failure to report (ENOMEM), not an abort.
class Bytes {
  public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { clear(); }
    // append: false, with the system's error saying that memory ran out,
    // when data cannot be added; what was held stays.
    bool append(std::string_view data);
    // resize: makes it hold size bytes, those it gains not yet written, or
    // fails as append does.
    bool resize(uint64_t size);
    char* data() { return data_; }
    std::string_view view() const { return {data_, size_}; }
    // clear: gives the memory back.
    void clear();

  private:
    bool reserve(uint64_t size);
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The file that the name AREAS.BBS leads to, held through its directory.
struct Target {
    File dir;               // the directory that holds the real file
    PathText name;          // the file's name in dir
    File file;              // the file, when one is there: open for writing
    bool readable = false;  // whether file's content can be read back
    int dir_unsyncable = 0; // why dir cannot make its names durable; 0 if it can
    // Whether a user other than the run's (and root) may write dir, or a
    // directory where the way there met a link: that user may swap any
    // name there between two calls.
    bool shared = false;
    FileKey identity; // which file it is
};

enum class Found {
    file,        // target.file holds it
    nothing,     // no file has the name: a new one goes there
    not_regular, // a device, FIFO or socket (a directory is a failure)
    failed,      // the file could not be opened
    dir_failed,  // its directory, or the way there, could not be opened
};

// open_target: resolves name once to the directory that holds its real
// file, following links only as the system would (so that its protections
// against planted links and files apply), holds that directory, and opens
// the file there.  For not_regular, kind names what is there ("a FIFO").
Found open_target(const char* name, Target& target, const char*& kind);

// reopen_target: lets target.file go and opens what the name in target.dir
// leads to now, as after another process replaced or removed the file.
Found reopen_target(Target& target, const char*& kind);

// is_current: whether the name in target.dir still leads to target.file.
bool is_current(const Target& target);

// lock: takes the exclusive lock on file that a commit holds, waiting for
// another holder about 2 seconds at most (a reader may hold one as long as
// it likes, and a run from cron must not hang on it), with signals let
// through; busy when it was still held then.
enum class Locked { held, busy, failed };
Locked lock(FileId file);

#ifdef _WIN32
constexpr size_t temp_name_size = 32768; // a full name, as long as one may be
#else
constexpr size_t temp_name_size = 64; // a short name in the target's directory
#endif

// Temp: the temporary file that holds the new content, and the one record
// of it that the signal handler reads, from create_temp until drop_temp:
// so only the functions here change it, with signals held back, and its
// name is kept without the heap.
struct Temp {
    FileId file = no_file; // open, at least for reading; no_file once closed
    FileId dir = no_file;  // on POSIX, where its name is: target.dir
    PathText::value_type name[temp_name_size] = {}; // empty while it has none
};

// create_temp: a new file in target.dir for the new content, open for
// reading and writing, unnamed where the system allows, else named in
// temp.name, but never in a directory that only appends, where no name can
// be removed.  On POSIX a new AREAS.BBS (replacing false) gets the usual
// mode for new files, a replacement a private one until copy_metadata.
// false, temp without a file, when none can be made.
bool create_temp(const Target& target, bool replacing, Temp& temp);

// drop_temp: closes the temporary file, removes its name, if any, and the
// signal handler forgets it.
void drop_temp(Temp& temp);

// sync, sync_dir: make the content of file, or the names in target.dir,
// durable.
bool sync(FileId file);
bool sync_dir(const Target& target);

// can_rename_over: whether a file renamed over target would take its place
// for every name it has, and durably: a single name, and on POSIX a
// directory that can be synced and does not only append.
bool can_rename_over(const Target& target);

// copy_metadata: gives to what from has, so that it grants no more than from
// does: on POSIX the owner, group, permissions, extended attributes (access
// lists included) and file flags; on Windows what ReplaceFileW would keep.
// false when any of it cannot be given.
bool copy_metadata(FileId from, FileId to);

enum class Placed {
    done,    // the new file has the name now
    taken,   // the name exists (placing a new file only)
    refused, // the system will not rename over the name, though it may be written
    failed,
};

// place: gives the complete, synced temporary file target.name, replacing
// the file there if replace, else only if nothing is there.  temp is closed
// before a rename by name, since some servers refuse to rename an open file
// (POSIX holds it by an O_PATH descriptor meanwhile, which no server sees).
// When done or failed, temp is closed and has no name of its own left; when
// taken or refused, temp is open for reading, so that its content can still
// go elsewhere.  Where target.shared, a refused rename is failed: the
// temporary name may lead elsewhere by then.  Where a rename over a file
// still open cannot be made (Windows), target.file is let go for it, and
// held and locked again when refused.
Placed place(Target& target, Temp& temp, bool replace);

// Content: new or previous content, in a file or in memory.
struct Content {
    FileId file = no_file;
    bool clone = false; // file shares its blocks with the one overwritten
    const Bytes* memory = nullptr;
    uint64_t size = 0;
};

// Previous: the previous content, kept for a rewrite in place: a clone or
// an unnamed copy beside the file, which cost no memory, else in memory.
struct Previous {
    File copy;
    bool clone = false; // copy shares the file's blocks, and gives them back without new room
    Bytes memory;
    uint64_t size = 0;
    unsigned mode = 0;      // to give back the set-ID bits, which a write clears
    std::string capability; // to give back, as a write takes it; empty if none
};

// keep_previous: keeps the content of target.file in previous, with what
// the system takes from a file written to, leaving the file as it is.
bool keep_previous(const Target& target, Previous& previous);

// make_room: makes sure, before a byte is written, that file can be
// overwritten with length bytes and the previous content put back: the
// file-size limit, a reservation of the space, and where overwrites take
// new space (copy on write, a clone) free space for both with a margin.
// The previous content stays whole either way; the file may have grown,
// with zeros.
bool make_room(FileId file, uint64_t length, const Previous& previous);

// overwrite: writes content over file from its start, cuts the file to its
// length, gives back previous's set-ID bits and capability, which the
// system takes from a file written to, and syncs it.  A clone gives the
// blocks back without writing them, where the system can.  touched tells
// whether any byte of file was changed, also when it fails.
bool overwrite(FileId file, const Content& content, const Previous& previous, bool& touched);

// can_give_back: whether what the system takes from file when it is
// written (a file capability, which only a privileged user may set) can be
// given back; false, with the system's error, before anything is changed.
bool can_give_back(FileId file, const Previous& previous);

// is_refusal: whether error says that the system will not let a file be
// renamed there, though the previous file may still be written.
bool is_refusal(int error);

// error_of: the system's error that says why a run cannot go on: busy,
// refused, out of memory, or no file; set_error makes it the system's
// error, for a function of this layer that fails on its own account.
enum class Why { busy, refused, no_memory, gone };
int error_of(Why why);
void set_error(Why why);

// Guard: while one exists (they nest), the run is not ended by a signal or
// a console event; one that comes meanwhile takes effect when the last goes.
class Guard {
  public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

} // namespace output_system

// discard_output_from_signal: removes the temporary file of the output being
// written, if it has a name; files without one go with the process.
// Async-signal-safe.  On Windows, where it runs on a thread of its own, it
// first waits for a commit under way to finish.
void discard_output_from_signal();
