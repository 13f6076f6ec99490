#include "file.h"

#include <windows.h>

namespace {

// Old consoles refuse a single write much larger than this, and files take
// it as well as any size.
constexpr DWORD write_chunk = 32 * 1024;

} // namespace

bool write_all(FileId file, std::string_view data) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        if (data.empty()) return true;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        DWORD chunk = left > write_chunk ? write_chunk : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        p += written;
        left -= written;
    }
    return true;
}

bool close_file(FileId file) {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

int last_error() {
    return static_cast<int>(GetLastError());
}

std::string error_text(int error) {
    char* text = nullptr;
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    LocalFree(text);
    // The system's texts end in a full stop and a line end.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == '.' || result.back() == ' '))
        result.pop_back();
    if (result.empty()) result = "Windows error " + std::to_string(error);
    return result;
}
