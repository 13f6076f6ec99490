#include "output.h"

#include <atomic>
#include <string>
#include <windows.h>

namespace {

// The console control handler runs on a thread of its own and must find the
// file to remove without the heap.  The name is published through the flag,
// so the handler never reads it half written.
wchar_t pending_temp[MAX_PATH + 1];
std::atomic<bool> temp_known{false};

std::wstring widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

HANDLE handle_of(intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

void remember_temp(const std::wstring& path) {
    temp_known = false;
    if (path.size() > MAX_PATH) return;
    path.copy(pending_temp, path.size());
    pending_temp[path.size()] = L'\0';
    temp_known = true;
}

} // namespace

// Old consoles refuse a single write much larger than this, and files take
// it as well as any size.
constexpr DWORD write_chunk = 32 * 1024;

bool write_all(intptr_t file, std::string_view data) {
    HANDLE h = handle_of(file);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return data.empty();
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        DWORD chunk = left > write_chunk ? write_chunk : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

bool SafeOutput::write(std::string_view data) {
    failed_ = failed_ || file_ < 0 || !write_all(file_, data);
    return !failed_;
}

bool SafeOutput::open(const char* name) {
    target_ = name;
    std::wstring target = widen(target_);
    DWORD attributes = GetFileAttributesW(target.c_str());
    had_previous_ = attributes != INVALID_FILE_ATTRIBUTES;
    if (had_previous_) {
        // A read-only AREAS.BBS is the operator's way of saying "leave it".
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
        HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = target_ + "." + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(attempt) + ".tmp";
        std::wstring temp = widen(temp_);
        // Sharing delete lets the control handler remove the file while it
        // is still open.
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file_ = reinterpret_cast<intptr_t>(h);
            remember_temp(temp);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    temp_.clear();
    return false;
}

bool SafeOutput::commit() {
    if (file_ < 0) return false;
    bool ok = !failed_ && FlushFileBuffers(handle_of(file_));
    HANDLE h = handle_of(file_);
    file_ = -1;
    ok = CloseHandle(h) && ok;
    if (!ok) {
        discard();
        return false;
    }
    // Write-through makes the rename itself durable before it returns, as
    // syncing the directory does elsewhere.
    if (!MoveFileExW(widen(temp_).c_str(), widen(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
        DeleteFileW(widen(temp_).c_str());
        temp_.clear();
        temp_known = false;
    }
}

void discard_output_from_signal() {
    if (temp_known) DeleteFileW(pending_temp);
}
