// The file operations of output_system.h on Windows, by the full names that
// Win32 calls take, under the directory held open (see open_target).
#include "output_system.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

#include "file.h"

namespace output_system {

namespace {

// The console control handler runs on a thread of its own.  It takes this
// lock, which the run holds while it makes, names or drops a temporary file
// and while it commits, and keeps it: so it acts on a state that cannot
// change under it, and a commit under way ends first.
SRWLOCK commit_lock = SRWLOCK_INIT;
int guard_depth = 0;
// The temporary file of the output being written, whose name the handler
// removes.  Set under the lock.
Temp* active = nullptr;

// Locks are mandatory on Windows: a lock on the content would make readers
// fail.  The commit's lock is on one byte far past any AREAS.BBS instead.
constexpr DWORD lock_offset_high = 0x7fffffff;

HANDLE handle_of(FileId file) {
    return reinterpret_cast<HANDLE>(file);
}

FileId file_of(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<FileId>(h);
}

std::wstring widen(const char* text) {
    int size = static_cast<int>(strlen(text));
    int n = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), n);
    return wide;
}

std::wstring dir_of(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash);
}

// Closes the temporary file, as far as the handler knows it.
bool close_temp(Temp& temp) {
    FileId file = temp.file;
    temp.file = no_file;
    return file == no_file || close_file(file);
}

// Every kind of sharing, so that other programs, and a rename over the
// file, are not kept out by this run's handles.
HANDLE open_shared(const std::wstring& path, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// The name that call(buffer, size) gives, which, asked with no buffer,
// tells the size it needs; empty when it cannot tell.
template <typename Call>
std::wstring path_from(Call call) {
    std::wstring path(call(nullptr, 0), L'\0');
    DWORD n = path.empty() ? 0 : call(path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

// Another program that holds a file for a moment without sharing it (a
// virus scanner, an indexer, a backup) makes the system refuse with these;
// a rename may also meet a file whose deletion is pending, which reads as
// access denied.  The run tries again for about two seconds, pausing a
// little longer each time (git for Windows, for comparison, waits 0, 1,
// 10, 20 and 40 ms and then asks the user).
constexpr DWORD retry_total_ms = 2000;
constexpr DWORD retry_longest_ms = 250;

bool held_by_another(DWORD error, bool renaming) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           (renaming && (error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED));
}

// retried: attempt(), again while it fails as above, until it succeeds or
// the time is up; the last error is attempt's own.
template <typename Try>
bool retried(bool renaming, Try attempt) {
    DWORD pause = 10;
    for (DWORD waited = 0;; waited += pause, pause = std::min(pause * 2, retry_longest_ms)) {
        if (attempt()) return true;
        if (!held_by_another(GetLastError(), renaming) || waited >= retry_total_ms) return false;
        Sleep(pause);
    }
}

// Reads the size bytes at offset at of h into data, or writes them there
// from data, whole; a count of 0 fails.  touched is set once a byte is
// written.
bool io_all(bool writing, HANDLE h, char* data, size_t size, uint64_t at, bool& touched) {
    while (size > 0) {
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), n = 0;
        if (!(writing ? WriteFile(h, data, want, &n, &where) : ReadFile(h, data, want, &n, &where)))
            return false;
        if (n == 0) {
            SetLastError(writing ? ERROR_WRITE_FAULT : ERROR_HANDLE_EOF);
            return false;
        }
        touched = touched || writing;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// FILE_RENAME_INFO as FileRenameInfoEx takes it, a word of flags where
// FileRenameInfo has a BOOLEAN, and the class and flags; mingw's headers
// give them only when built for a newer Windows than this program is.
struct RenameInfoEx {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    wchar_t name[1];
};
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;

// Renames from over to in one step.  With POSIX semantics the system
// replaces a file that others, this run among them, hold open with delete
// sharing, and their handles go on reading the previous file; Windows 10
// 1709 and later have them on NTFS.
bool rename_in_one_step(const std::wstring& from, const std::wstring& to) {
    HANDLE h = open_shared(from, DELETE | SYNCHRONIZE);
    if (h == INVALID_HANDLE_VALUE) return false;
    size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(RenameInfoEx, name) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = rename_replace_if_exists | rename_posix_semantics;
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(bytes);
    memcpy(info->name, to.c_str(), bytes + sizeof(wchar_t));
    bool ok =
        SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buffer.size())) != 0;
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
}

// What a system without that rename says: Windows before 1709, FAT and
// exFAT volumes, and wine.
bool is_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The attributes that ReplaceFileW keeps, but the read-only one, which
// reopen_target refuses, and the archive one, which any file written has.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The access list of h, as a security descriptor; empty, with the error
// kept, when it cannot be read.
std::vector<char> access_list(HANDLE h) {
    DWORD size = 0;
    if (!GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::vector<char> descriptor(size);
    if (!GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size))
        return {};
    return descriptor;
}

// Gives to the access list of from as it is, its inherited entries and
// its protection from inheritance included.  A list that to has already,
// as a file beside the previous one that inherits the same entries has,
// is not set again: wine would make Unix permission bits of it.  A volume
// that keeps no access lists (FAT) has none to give.
bool copy_access_list(HANDLE from, HANDLE to) {
    std::vector<char> wanted = access_list(from);
    if (wanted.empty())
        return GetLastError() == ERROR_INVALID_FUNCTION || GetLastError() == ERROR_NOT_SUPPORTED;
    if (access_list(to) == wanted) return true;
    return SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, wanted.data()) != 0;
}

// Opens target.name again after its handle was let go for a rename that
// the system then refused, and takes the commit's lock again, so that the
// file can still be rewritten in place: false, with ERROR_BUSY where the
// name leads to another file by then.
bool take_back(Target& target) {
    const FileKey identity = target.identity;
    const char* kind = nullptr;
    if (reopen_target(target, kind) != Found::file) return false;
    bool same = target.identity == identity;
    if (same && lock(target.file.get()) != Locked::held) return false;
    if (same && is_current(target)) return true;
    SetLastError(ERROR_BUSY);
    return false;
}

} // namespace

// Opens the file that target.name is; nothing where there is none.
Found reopen_target(Target& target, const char*& kind) {
    target.file.reset();
    HANDLE h = INVALID_HANDLE_VALUE;
    retried(false, [&] {
        h = open_shared(target.name, GENERIC_READ | GENERIC_WRITE);
        return h != INVALID_HANDLE_VALUE;
    });
    target.readable = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = open_shared(target.name, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Found::nothing : Found::failed;
    target.file.reset(file_of(h));
    if (GetFileType(h) != FILE_TYPE_DISK) {
        kind = "a device";
        return Found::not_regular;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_key(target.file.get(), target.identity) || !GetFileInformationByHandle(h, &info))
        return Found::failed;
    // A read-only AREAS.BBS is the operator's way of saying "leave it", and
    // the system may not refuse to write it where the user is an
    // administrator.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Found::failed;
    }
    return Found::file;
}

Found open_target(const char* name, Target& target, const char*& kind) {
    target = Target{};
    target.name = widen(name);
    Found found = reopen_target(target, kind);
    if (found == Found::failed && GetLastError() == ERROR_PATH_NOT_FOUND) return Found::dir_failed;
    if (found == Found::nothing) {
        // A link that leads nowhere is not replaced by a file of its own.
        if (GetFileAttributesW(target.name.c_str()) != INVALID_FILE_ATTRIBUTES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return Found::failed;
        }
        // The full name, as no file has it yet.
        target.name = path_from([&](wchar_t* at, DWORD size) {
            return GetFullPathNameW(target.name.c_str(), size, at, nullptr);
        });
        if (target.name.empty()) return Found::failed;
    } else if (found == Found::file) {
        // The real name of the file, through any links.
        target.name = path_from([&](wchar_t* at, DWORD size) {
            return GetFinalPathNameByHandleW(handle_of(target.file.get()), at, size,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        });
        if (target.name.empty()) return Found::failed;
    } else {
        return found;
    }
    // The directory is held without delete sharing, so that neither it nor
    // any directory above it can be renamed or removed during the run.  Its
    // names need no sync (dir_unsyncable stays 0): see place.
    HANDLE dir = CreateFileW(dir_of(target.name).c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    target.dir.reset(file_of(dir));
    return dir != INVALID_HANDLE_VALUE ? found : Found::dir_failed;
}

bool is_current(const Target& target) {
    File now(file_of(open_shared(target.name, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS)));
    FileKey identity;
    return now && file_key(now.get(), identity) && identity == target.identity;
}

// Another holder is waited for as a sharing violation is.
Locked lock(FileId file) {
    bool ok = retried(false, [&] {
        OVERLAPPED where = {};
        where.OffsetHigh = lock_offset_high;
        return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                          1, 0, &where) != 0;
    });
    if (ok) return Locked::held;
    return GetLastError() == ERROR_LOCK_VIOLATION ? Locked::busy : Locked::failed;
}

// Sharing delete lets the control handler remove the file while it is
// still open.
bool create_temp(const Target& target, bool, Temp& temp) {
    Guard guard;
    temp = Temp{};
    active = &temp;
    std::wstring dir = dir_of(target.name);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = dir + L"\\echoxlat-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(attempt) + L".tmp";
        if (name.size() >= temp_name_size) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            memcpy(temp.name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
            temp.file = file_of(h);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

void drop_temp(Temp& temp) {
    Guard guard;
    close_temp(temp);
    if (temp.name[0] != L'\0') DeleteFileW(temp.name);
    temp.name[0] = L'\0';
    active = nullptr;
}

bool sync(FileId file) {
    return FlushFileBuffers(handle_of(file));
}

bool sync_dir(const Target&) {
    return true;
}

// Its other names would go on showing the old content.
bool can_rename_over(const Target& target) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle_of(target.file.get()), &info) &&
           info.nNumberOfLinks <= 1;
}

// What ReplaceFileW keeps of the previous file, for the renames that do
// not: its access list, its creation time, and its hidden, system and
// not-indexed attributes.
bool copy_metadata(FileId from, FileId to) {
    FILE_BASIC_INFO previous;
    if (!GetFileInformationByHandleEx(handle_of(from), FileBasicInfo, &previous, sizeof previous))
        return false;
    // Times left at zero stay as they are.
    FILE_BASIC_INFO given = {};
    given.CreationTime = previous.CreationTime;
    given.FileAttributes = (previous.FileAttributes & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(handle_of(to), FileBasicInfo, &given, sizeof given) &&
           copy_access_list(handle_of(from), handle_of(to));
}

// The previous file is replaced in one rename where the system allows, so
// that a reader always finds a file at the name: with POSIX semantics, else
// with MoveFileExW.  What these refuse goes to ReplaceFileW, which moves the
// previous file to a backup name first, to be put back if the new file
// cannot then take the name; for that moment the name has no file.  The
// rename by handle and ReplaceFileW are not write-through: the file
// system's log makes them durable shortly after, and a crash before that
// leaves the previous file whole.
Placed place(Target& target, Temp& temp, bool replace) {
    Guard guard;
    const std::wstring temp_name = temp.name;
    // drop_temp may change the error that is the cause.
    auto give_up = [&](DWORD error) {
        drop_temp(temp);
        SetLastError(error);
        return Placed::failed;
    };
    // Closed first: a file still open cannot be renamed.
    if (!close_temp(temp)) return give_up(GetLastError());
    const std::wstring& path = target.name;
    auto move = [&](const std::wstring& from, DWORD flags) {
        return retried(true, [&] {
            return MoveFileExW(from.c_str(), path.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0;
        });
    };
    bool ok;
    if (!replace) {
        ok = move(temp_name, 0);
    } else {
        ok = retried(true, [&] { return rename_in_one_step(temp_name, path); });
        if (!ok && is_unsupported(GetLastError())) {
            // Without POSIX semantics no file still open can be renamed
            // over, so the run lets go of its own handle, and the commit's
            // lock with it.  Another run that takes the lock meanwhile may
            // rename its file first, and this one then replaces that: the
            // name holds one run's file whole either way.
            target.file.reset();
            ok = move(temp_name, MOVEFILE_REPLACE_EXISTING);
        }
    }
    if (replace && !ok) {
        std::wstring backup = temp_name.substr(0, temp_name.size() - 4) + L".old";
        ok = retried(true, [&] {
            return ReplaceFileW(path.c_str(), temp_name.c_str(), backup.c_str(),
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        });
        DWORD error = GetLastError();
        if (!ok && error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The previous file has the backup name, the new one still its
            // own: one more try, else the previous file gets its name back.
            ok = move(temp_name, 0);
            if (!ok) {
                error = GetLastError();
                move(backup, 0);
                return give_up(error);
            }
        }
        if (ok) DeleteFileW(backup.c_str());
        // Some file systems cannot replace, only rename.
        if (!ok && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
            !is_refusal(static_cast<int>(error)))
            ok = move(temp_name, MOVEFILE_REPLACE_EXISTING);
        if (!ok) SetLastError(error);
    }
    if (ok) {
        temp.name[0] = L'\0';
        return Placed::done;
    }
    DWORD error = GetLastError();
    bool taken = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    if (taken || (replace && is_refusal(static_cast<int>(error)))) {
        temp.file = file_of(CreateFileW(temp_name.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        // A rewrite in place needs the previous file held and locked again.
        if (temp.file != no_file && (taken || target.file || take_back(target))) {
            SetLastError(error);
            return taken ? Placed::taken : Placed::refused;
        }
    }
    return give_up(error);
}

// The previous content is read into memory: Windows has no unnamed files.
bool keep_previous(const Target& target, Previous& previous) {
    HANDLE h = handle_of(target.file.get());
    LARGE_INTEGER size;
    bool touched = false;
    if (!GetFileSizeEx(h, &size)) return false;
    previous.size = static_cast<uint64_t>(size.QuadPart);
    return previous.memory.resize(previous.size) &&
           io_all(false, h, previous.memory.data(), static_cast<size_t>(previous.size), 0, touched);
}

// The room is taken by the allocation, the file keeping its size.  Only
// a growth is reserved, since a smaller allocation would cut the file.
bool make_room(FileId file, uint64_t length, const Previous&) {
    HANDLE h = handle_of(file);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return false;
    if (length <= static_cast<uint64_t>(size.QuadPart)) return true;
    FILE_ALLOCATION_INFO room = {};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    return SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) ||
           GetLastError() != ERROR_DISK_FULL;
}

// Writes content over file from its start, cuts it to its length, and flushes it.
bool overwrite(FileId file, const Content& content, const Previous&, bool& touched) {
    HANDLE h = handle_of(file);
    bool ok = true;
    char buffer[64 * 1024];
    for (uint64_t at = 0; ok && at < content.size; at += sizeof buffer) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, content.size - at));
        // WriteFile only reads the memory it is given.
        char* data = content.memory == nullptr ? buffer
                                               : const_cast<char*>(content.memory->view().data()) +
                                                     static_cast<size_t>(at);
        ok = (data != buffer || io_all(false, handle_of(content.file), buffer, n, at, touched)) &&
             io_all(true, h, data, n, at, touched);
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(content.size);
    return ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
           FlushFileBuffers(h);
}

// A write takes nothing from a file on Windows.
bool can_give_back(FileId, const Previous&) {
    return true;
}

bool is_refusal(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

int error_of(Why why) {
    static const int errors[] = {ERROR_BUSY, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                                 ERROR_FILE_NOT_FOUND}; // in the order of Why
    return errors[static_cast<int>(why)];
}

void set_error(Why why) {
    SetLastError(static_cast<DWORD>(error_of(why)));
}

Guard::Guard() {
    if (guard_depth++ == 0) AcquireSRWLockExclusive(&commit_lock);
}

Guard::~Guard() {
    if (--guard_depth == 0) ReleaseSRWLockExclusive(&commit_lock);
}

} // namespace output_system

// The lock is kept: the process ends once the handler returns, and must
// not make another temporary file meanwhile.
void discard_output_from_signal() {
    using namespace output_system;
    AcquireSRWLockExclusive(&commit_lock);
    if (active != nullptr && active->name[0] != L'\0') DeleteFileW(active->name);
}
