#include "output_system.h"

#include <cstring>
#include <string>
#include <windows.h>

#include "file.h"
#include "output.h"

namespace output_system {

namespace {

// The console control handler runs on a thread of its own.  It takes this
// lock, which the run holds while it makes, names or drops a temporary file
// and while it commits, and keeps it: so it acts on a state that cannot
// change under it, and a commit under way ends first.
SRWLOCK commit_lock = SRWLOCK_INIT;
int guard_depth = 0;
// The temporary file's name, for the handler, which must not use the heap.
// A final name may be as long as the system allows.
wchar_t pending_name[32768];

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

void remember_temp(const std::wstring& path) {
    pending_name[0] = L'\0';
    if (path.size() >= sizeof pending_name / sizeof pending_name[0]) return;
    path.copy(pending_name, path.size());
    pending_name[path.size()] = L'\0';
}

// Every kind of sharing, so that other programs, and a rename over the
// file, are not kept out by this run's handles.
HANDLE open_shared(const std::wstring& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool identity_of(HANDLE h, uint64_t identity[2], DWORD* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    identity[0] = info.dwVolumeSerialNumber;
    identity[1] = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (links != nullptr) *links = info.nNumberOfLinks;
    return true;
}

// The name of the open file h, through any symbolic links, as the system
// gives it; empty when it cannot tell.
std::wstring final_path(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= path.size()) {
        path.resize(n);
        n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

bool rewind(HANDLE h) {
    LARGE_INTEGER start = {};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
}

} // namespace

Found open_target(const char* name, Target& target) {
    target.name = name;
    std::wstring wide = widen(name);
    HANDLE h = open_shared(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    target.readable = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = open_shared(wide, GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return Found::error;
        // A link that leads nowhere is not replaced by a file of its own.
        if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
            SetLastError(error);
            return Found::error;
        }
        target.path = wide;
        target.dir = dir_of(wide);
        return Found::nothing;
    }
    target.file.reset(file_of(h));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !identity_of(h, target.identity))
        return Found::error;
    // A read-only AREAS.BBS is the operator's way of saying "leave it", and
    // the system may not refuse to write it where the user is an
    // administrator.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Found::error;
    }
    target.path = final_path(h);
    if (target.path.empty()) return Found::error;
    target.dir = dir_of(target.path);
    return Found::file;
}

bool same_file(const Target& target) {
    HANDLE h = CreateFileW(widen(target.name).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint64_t identity[2];
    bool same = identity_of(h, identity) && identity[0] == target.identity[0] &&
                identity[1] == target.identity[1];
    CloseHandle(h);
    return same;
}

// Its other names would go on showing the old content.
bool can_replace(const Target& target) {
    uint64_t identity[2];
    DWORD links = 0;
    return identity_of(handle_of(target.file.get()), identity, &links) && links <= 1;
}

bool appends_only(const PathText&) {
    return false;
}

bool is_refusal(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

void set_busy_error() {
    SetLastError(ERROR_BUSY);
}

// Sharing delete lets the control handler remove the file while it is
// still open.
File create_temp(const PathText& dir, bool, PathText& name) {
    Guard guard;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        name = dir + L"\\echoxlat-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            remember_temp(name);
            return File(file_of(h));
        }
        error = GetLastError();
    }
    name.clear();
    SetLastError(error);
    return File();
}

void drop_temp(File& temp, PathText& name) {
    Guard guard;
    pending_name[0] = L'\0';
    temp.reset();
    if (!name.empty()) DeleteFileW(name.c_str());
    name.clear();
}

// ReplaceFileW gives the new file the previous one's attributes and
// security itself.
bool copy_metadata(FileId, FileId) {
    return true;
}

bool lock(FileId file) {
    OVERLAPPED where = {};
    where.OffsetHigh = lock_offset_high;
    return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where);
}

bool write_at(FileId file, std::string_view data, uint64_t) {
    return write_all(file, data);
}

bool read_all(FileId file, std::string& content) {
    content.clear();
    HANDLE h = handle_of(file);
    if (!rewind(h)) return false;
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) return false;
        if (n == 0) return true;
        content.append(buffer, n);
    }
}

bool sync(FileId file) {
    return FlushFileBuffers(handle_of(file));
}

// The room is taken by the allocation, the file keeping its size.  Only
// a growth is reserved, since a smaller allocation would cut the file.
bool make_room(FileId file, uint64_t length) {
    HANDLE h = handle_of(file);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return false;
    if (length <= static_cast<uint64_t>(size.QuadPart)) return true;
    FILE_ALLOCATION_INFO room = {};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    return SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) ||
           GetLastError() != ERROR_DISK_FULL;
}

bool overwrite(FileId file, std::string_view content) {
    HANDLE h = handle_of(file);
    return rewind(h) && write_all(file, content) && SetEndOfFile(h) && FlushFileBuffers(h);
}

// Write-through makes a rename durable before it returns, as syncing the
// directory does elsewhere.
Placed place(File& temp, PathText& temp_name, const PathText& path, bool replace) {
    Guard guard;
    // Closed first: a file still open cannot be renamed.
    if (!temp.close()) {
        DWORD error = GetLastError();
        drop_temp(temp, temp_name);
        SetLastError(error);
        return Placed::failed;
    }
    BOOL ok;
    if (!replace) {
        ok = MoveFileExW(temp_name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    } else {
        ok = ReplaceFileW(path.c_str(), temp_name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                          nullptr, nullptr);
        // The previous file is gone already and the new one still has its
        // temporary name: one more try at that name, and if it fails the
        // new content stays where it is rather than be lost as well.
        if (!ok && GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            ok = MoveFileExW(temp_name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
            if (!ok) {
                DWORD error = GetLastError();
                pending_name[0] = L'\0';
                temp_name.clear();
                SetLastError(error);
                return Placed::failed;
            }
        }
        // Some file systems cannot replace, only rename.
        if (!ok && !is_refusal(static_cast<int>(GetLastError())))
            ok = MoveFileExW(temp_name.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (ok) {
        pending_name[0] = L'\0';
        temp_name.clear();
        return Placed::done;
    }
    DWORD error = GetLastError();
    bool taken = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    if (taken || (replace && is_refusal(static_cast<int>(error)))) {
        HANDLE h = CreateFileW(temp_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            temp.reset(file_of(h));
            SetLastError(error);
            return taken ? Placed::taken : Placed::refused;
        }
    }
    drop_temp(temp, temp_name);
    SetLastError(error);
    return Placed::failed;
}

Placed create_new(Target& target) {
    HANDLE h = open_shared(target.path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? Placed::taken : Placed::failed;
    target.file.reset(file_of(h));
    target.created = target.readable = true;
    return identity_of(h, target.identity) ? Placed::done : Placed::failed;
}

bool sync_dir(const PathText&) {
    return true;
}

void remove_created(Target& target) {
    if (same_file(target)) DeleteFileW(target.path.c_str());
    target.created = false;
}

// A link that leads nowhere is refused here, so a file is created only by a
// commit, which the control handler waits for.
void keep_created(Target& target) {
    target.created = false;
}

Guard::Guard() {
    if (guard_depth++ == 0) AcquireSRWLockExclusive(&commit_lock);
}

Guard::~Guard() {
    if (--guard_depth == 0) ReleaseSRWLockExclusive(&commit_lock);
}

bool Guard::interrupted() const {
    return false;
}

} // namespace output_system

// The lock is kept: the process ends once the handler returns, and must
// not make another temporary file meanwhile.
void discard_output_from_signal() {
    using namespace output_system;
    AcquireSRWLockExclusive(&commit_lock);
    if (pending_name[0] != L'\0') DeleteFileW(pending_name);
}
