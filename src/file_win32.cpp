// The file layer on Windows: HANDLEs, read and written with the Win32 calls
// by Unicode names, and GetLastError() as the error kept.
#include "file.h"

#include <windows.h>

#include "code_page_win32.h"

namespace {

// Old consoles refuse a single write much larger than this, and files take
// it as well as any size.
constexpr DWORD write_chunk = 32 * 1024;

HANDLE handle_of(FileId file) {
    return reinterpret_cast<HANDLE>(file);
}

bool is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

} // namespace

bool write_all(FileId file, std::string_view data) {
    HANDLE h = handle_of(file);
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

// A console starts a new line at an LF by itself, and shows a CR before it
// as nothing, so only a file or a pipe is given CR LF.
bool write_text(FileId file, std::string_view text) {
    if (text.find('\n') == std::string_view::npos || is_console(handle_of(file)))
        return write_all(file, text);
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return write_all(file, lines);
}

bool close_file(FileId file) {
    return CloseHandle(handle_of(file)) != 0;
}

int last_error() {
    return static_cast<int>(GetLastError());
}

std::string error_text(int error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view wide = n > 0 && text != nullptr ? std::wstring_view(text, n) : L"";
    // The system's texts end in a full stop and a line end.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' ||
                             wide.back() == L' '))
        wide.remove_suffix(1);
    std::string result = from_wide(wide, message_code_page());
    LocalFree(text);
    if (result.empty()) result = "Windows error " + std::to_string(error);
    return result;
}

FileId open_for_reading(const std::string& path) {
    // The name is given whole, so that no conversion to the ANSI code page
    // can turn a character it lacks into '?'.
    HANDLE h = CreateFileW(to_wide(path, CP_UTF8).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<FileId>(h);
}

long long read_some(FileId file, char* buffer, size_t size) {
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(handle_of(file), buffer, want, &got, nullptr)) return got;
    // A pipe whose writer has closed its end has simply ended.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
}

bool file_state(FileId file, FileState& state) {
    HANDLE h = handle_of(file);
    state = FileState();
    SetLastError(ERROR_SUCCESS);
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return false;
    if (type != FILE_TYPE_DISK) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    // The modification time counts in units of 100 ns.
    unsigned long long written =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    state.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    state.size = static_cast<long long>(
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    state.mtime_s = static_cast<long long>(written / 10'000'000);
    state.mtime_ns = static_cast<long long>(written % 10'000'000 * 100);
    return true;
}

bool wait_readable(FileId, int) {
    return true;
}

bool is_not_found(int error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return true;
    default:
        return false;
    }
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

std::string path_from_text(std::string_view name) {
    return from_wide(to_wide(name, CP_ACP), CP_UTF8);
}

std::string name_for_messages(std::string_view path) {
    return from_wide(to_wide(path, CP_UTF8), message_code_page());
}

namespace {

// The part of a name after its last separator.
std::wstring_view last_part(std::wstring_view name) {
    size_t at = name.find_last_of(L"\\/:");
    return at == std::wstring_view::npos ? name : name.substr(at + 1);
}

} // namespace

bool file_key(FileId file, FileKey& key) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(file), &info)) return false;
    key.volume = info.dwVolumeSerialNumber;
    key.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool path_key(const std::string& path, FileKey& key) {
    // Neither reading nor writing is asked, so that no other holder's
    // sharing stands in the way; a directory opens only with backup
    // semantics.
    HANDLE h = CreateFileW(to_wide(path, CP_UTF8).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = file_key(reinterpret_cast<FileId>(h), key);
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return known;
}

bool same_entry_name(FileId, std::string_view name, const NativeName& native) {
    std::wstring wide = to_wide(name, CP_UTF8);
    std::wstring_view a = last_part(wide), b = last_part(native);
    if (a.empty() || b.empty()) return false;
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}
