// The few file operations that the replacement of AREAS.BBS is made of, one
// implementation for each system (output_posix.cpp, output_win32.cpp).  The
// policy over them, the same everywhere, is output.cpp's; nothing else
// calls them (output.h includes this header only for the types that
// SafeOutput holds).
//
// Functions that fail keep the system's error (last_error() in file.h), and
// a File they return is empty then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file.h"

namespace output_system {

#ifdef _WIN32
using PathText = std::wstring; // names as the system gives them
#else
using PathText = std::string;
#endif

// The file that the name AREAS.BBS leads to, held open.
struct Target {
    File file;                  // open for writing; the commit locks it
    const char* name = nullptr; // the name it was opened by
    PathText path;              // its real name, reached through any symbolic link
    PathText dir;               // its directory, where the new file is made
    bool readable = false;      // whether its content can be read back
    bool created = false;       // made by this run, through a link that led nowhere
    uint64_t identity[2]{};     // which file it is, to tell whether the name still leads to it
};

enum class Found { file, nothing, error };

// open_target: opens what name leads to, by that name, so that the system's
// own protections against planted links apply, and learns from the open
// file its real name.  A symbolic link that leads nowhere gets its target
// created (where the system follows it); a name that leads nowhere at all
// is nothing, with path and dir set for a new file.  Anything but a regular
// file is an error.
Found open_target(const char* name, Target& target);

// same_file: whether target.path still leads to the file target holds.
bool same_file(const Target& target);

// can_replace: whether a file renamed over target would take its place for
// every name it has, as far as the system tells beforehand (its links, the
// directory's permissions, sticky bit and attributes).
bool can_replace(const Target& target);

// create_temp: a new file in dir for the new content, open for reading and
// writing, without a name where the system has unnamed files.  Otherwise it
// gets a short name of its own, given in name, which a signal handler
// removes; none is made in a directory that only appends, where it could
// never be removed.  The file is private until copy_metadata or the
// placement opens it to others; a new AREAS.BBS (replacing false) gets the
// usual mode for new files.
File create_temp(const PathText& dir, bool replacing, PathText& name);

// drop_temp: closes the temporary file, then removes its name, if any.
void drop_temp(File& temp, PathText& name);

// copy_metadata: gives to the owner, group, permissions, extended
// attributes (access lists included) and file flags of from, so that it
// grants no more than from does; false when any of them cannot be copied.
bool copy_metadata(FileId from, FileId to);

// lock: waits for the exclusive lock on file that a commit holds.
bool lock(FileId file);

// write_at: writes data at offset of a file written from its start, and
// starts writing it back to the disk, so that the closing sync has little
// left to do.
bool write_at(FileId file, std::string_view data, uint64_t offset);

// read_all: the whole content of file, from its start.
bool read_all(FileId file, std::string& content);

// sync: makes the content of file durable.
bool sync(FileId file);

// make_room: makes sure that file can be overwritten with length bytes,
// before a byte of it is: the file-size limit, a reservation of the space,
// and on file systems that copy on write the free space for all of it.  The
// previous content stays whole whether or not it succeeds; the file may
// have grown, with zeros.
bool make_room(FileId file, uint64_t length);

// overwrite: writes content over file from its start, cuts the file to its
// length and syncs it.
bool overwrite(FileId file, std::string_view content);

enum class Placed {
    done,    // the new file has the name now
    taken,   // the name exists (placing a new file only)
    refused, // the system will not rename over the name, though it may be written
    failed,
};

// place: gives the complete, synced temporary file the name path, replacing
// what is there if replace, else only if nothing is.  No handle on the
// temporary file is held across the rename, since some servers refuse to
// rename an open file.  When done or failed, the temporary file is closed
// and has no name of its own left; when taken or refused, it is open again
// for reading, so that its content can still go elsewhere.
Placed place(File& temp, PathText& temp_name, const PathText& path, bool replace);

// create_new: creates target.path, which must not exist, as the target,
// open for reading and writing; taken where it exists.
Placed create_new(Target& target);

// sync_dir: makes the names in dir durable.
bool sync_dir(const PathText& dir);

// remove_created: removes the file of target, which this run created, if
// its name still leads to it.  Until then, or until keep_created, a signal
// handler removes it too.
void remove_created(Target& target);

// keep_created: the file of target, which this run created, is AREAS.BBS
// for good now, and nothing removes it.
void keep_created(Target& target);

// is_refusal: whether error says that the system will not let a file be
// made or renamed there, though the previous file may still be written.
bool is_refusal(int error);

// appends_only: whether names can be added to dir but none removed.
bool appends_only(const PathText& dir);

// set_busy_error: makes the system's error say that the file is busy.
void set_busy_error();

// Guard: while one exists, the run is not ended by a signal or a console
// event; one that comes meanwhile takes effect when the last Guard goes.
// Guards nest.
class Guard {
  public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // interrupted: whether something has come meanwhile that will end the
    // run once the guard goes.
    bool interrupted() const;
};

} // namespace output_system
