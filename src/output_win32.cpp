#include "output.h"

#include "file.h"

#include <atomic>
#include <string>
#include <windows.h>

namespace {

// The console control handler runs on a thread of its own and must find the
// file to remove without the heap.  The name is published through the flag,
// so the handler never reads it half written.  A resolved name may be as
// long as the system allows.
wchar_t pending_temp[32768];
std::atomic<bool> temp_known{false};
// Set while the new content is put in place, which the handler lets finish
// (as signals are held off elsewhere): a rewrite in place cut short would
// leave AREAS.BBS incomplete.
std::atomic<bool> committing{false};

struct Committing {
    Committing() { committing = true; }
    ~Committing() { committing = false; }
    Committing(const Committing&) = delete;
    Committing& operator=(const Committing&) = delete;
};

std::wstring widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

HANDLE handle_of(intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

intptr_t file_of(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

void remember_temp(const std::wstring& path) {
    temp_known = false;
    if (path.size() >= sizeof pending_temp / sizeof pending_temp[0]) return;
    path.copy(pending_temp, path.size());
    pending_temp[path.size()] = L'\0';
    temp_known = true;
}

std::wstring dir_of(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash);
}

// The file that a name really stands for, through any symbolic links, as
// the system names it; empty when there is none.  info gets its details.
std::wstring final_path(const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= path.size()) {
        path.resize(n);
        n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    bool ok = n > 0 && n < path.size() && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return {};
    path.resize(n);
    return path;
}

HANDLE open_for_writing(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Copies all of source, from its start, to target; gives the number of
// bytes copied, or -1 when a read or a write fails.
LONGLONG copy_all(HANDLE source, HANDLE target) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return -1;
    std::string buffer(256 * 1024, '\0');
    LONGLONG done = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return -1;
        if (n == 0) return done;
        if (!write_all(reinterpret_cast<intptr_t>(target), std::string_view(buffer.data(), n)))
            return -1;
        done += n;
    }
}

} // namespace

// A file for in-place content too large for memory, gone when closed.
intptr_t SafeOutput::create_spill() {
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"exl", 0, name) == 0)
        return -1;
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) DeleteFileW(name);
    return file_of(h);
}

bool SafeOutput::open_target(const char* name) {
    std::wstring wide = widen(name);
    BY_HANDLE_FILE_INFORMATION info = {};
    target_ = final_path(wide, info);
    had_previous_ = !target_.empty();
    if (had_previous_) {
        // A read-only AREAS.BBS is the operator's way of saying "leave it".
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return false;
        HANDLE probe = open_for_writing(target_);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
        // Its other names would go on showing the old content.
        in_place_ = info.nNumberOfLinks > 1;
        if (in_place_) return true;
    } else {
        DWORD attributes = GetFileAttributesW(wide.c_str());
        // A link that leads nowhere is not replaced by a file of its own.
        if (attributes != INVALID_FILE_ATTRIBUTES) return false;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return false;
        target_ = wide;
    }
    dir_ = dir_of(target_);

    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        temp_ = dir_ + L"\\echoxlat-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(attempt) + L".tmp";
        // Sharing delete lets the control handler remove the file while it
        // is still open.
        HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file_ = file_of(h);
            remember_temp(temp_);
            return true;
        }
        error = GetLastError();
    }
    temp_.clear();
    // Where nothing can be made beside it, the previous file can still be
    // rewritten.
    in_place_ = had_previous_ && error == ERROR_ACCESS_DENIED;
    return in_place_;
}

// Writes the new content, from source or else from memory, over the
// previous file from its start and cuts it to that length.  The room for it
// is taken first, the file keeping its size, so that a full disk refuses
// the rewrite while the previous content is still whole.
bool SafeOutput::rewrite(intptr_t source) {
    LARGE_INTEGER length;
    length.QuadPart = static_cast<LONGLONG>(staged_.size());
    if (source >= 0 && !GetFileSizeEx(handle_of(source), &length)) return false;
    HANDLE h = open_for_writing(target_);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_ALLOCATION_INFO room = {};
    room.AllocationSize = length;
    bool ok = SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) ||
              GetLastError() != ERROR_DISK_FULL;
    if (ok)
        ok = source >= 0 ? copy_all(handle_of(source), h) == length.QuadPart
                         : write_all(file_of(h), staged_);
    ok = ok && SetEndOfFile(h) && FlushFileBuffers(h);
    return CloseHandle(h) && ok;
}

bool SafeOutput::commit_target() {
    Committing guard;
    if (failed_ || (!in_place_ && file_ < 0)) {
        discard();
        return false;
    }
    if (in_place_) {
        bool ok = rewrite(file_);
        discard();
        return ok;
    }
    bool ok = FlushFileBuffers(handle_of(file_));
    HANDLE h = handle_of(file_);
    file_ = -1;
    ok = CloseHandle(h) && ok;
    if (!ok) {
        discard();
        return false;
    }
    // ReplaceFileW keeps the previous file's attributes and security, and
    // is atomic on one volume.  Write-through makes a plain rename durable
    // before it returns, as syncing the directory does elsewhere.
    if (!had_previous_) {
        ok = MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH);
    } else {
        ok = ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                          nullptr, nullptr);
        // The previous file is gone already and the new one still has its
        // temporary name: one more try at that name, and if it fails the
        // new content stays where it is rather than be lost as well.
        if (!ok && GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            ok = MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH);
            if (!ok) {
                temp_.clear();
                temp_known = false;
                discard();
                return false;
            }
        }
        // Some file systems cannot replace, only rename.
        if (!ok && GetLastError() != ERROR_ACCESS_DENIED &&
            GetLastError() != ERROR_UNABLE_TO_REMOVE_REPLACED)
            ok = MoveFileExW(temp_.c_str(), target_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        // A file that may be written but not replaced is rewritten in place
        // from the complete temporary file.
        if (!ok && (GetLastError() == ERROR_ACCESS_DENIED ||
                    GetLastError() == ERROR_UNABLE_TO_REMOVE_REPLACED)) {
            HANDLE source = CreateFileW(temp_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ok = source != INVALID_HANDLE_VALUE && rewrite(file_of(source));
            if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
            discard();
            return ok;
        }
    }
    if (!ok) {
        discard();
        return false;
    }
    temp_.clear();
    temp_known = false;
    return true;
}

void SafeOutput::discard() {
    if (file_ >= 0) {
        CloseHandle(handle_of(file_));
        file_ = -1;
    }
    if (!temp_.empty()) {
        DeleteFileW(temp_.c_str());
        temp_.clear();
        temp_known = false;
    }
    std::string().swap(staged_);
    in_place_ = false;
}

void discard_output_from_signal() {
    while (committing) Sleep(10);
    if (temp_known) DeleteFileW(pending_temp);
}
