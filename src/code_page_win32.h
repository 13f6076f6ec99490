// Text between the code pages of Windows and its own UTF-16, for the
// Windows files of the program only: the command line, the names of files
// and the system's messages come as UTF-16, and the program works in bytes.
#pragma once

#include <string>
#include <string_view>
#include <windows.h>

// to_wide: text, in code_page, as UTF-16; bytes that are no character there
// become U+FFFD.
inline std::wstring to_wide(std::string_view text, UINT code_page) {
    std::wstring wide;
    if (text.empty()) return wide;
    const int size = static_cast<int>(text.size());
    int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return wide;
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
    return wide;
}

// from_wide: UTF-16 text in code_page; what that code page lacks becomes
// the closest character it has, or '?'.
inline std::string from_wide(std::wstring_view wide, UINT code_page) {
    std::string text;
    if (wide.empty()) return text;
    const int size = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    text.resize(static_cast<size_t>(n));
    WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

// message_code_page: the code page messages are written in, on the
// console or redirected alike: the console's output code page where the
// program has a console, as cmd writes its own redirected output; with no
// console, as for a scheduled task, the OEM code page, which the
// configurations of DOS-era tools and the sysop's name beside them take.
// So a log of `>> log.txt 2>&1` is in one code page.
inline UINT message_code_page() {
    UINT shown = GetConsoleOutputCP();
    return shown != 0 ? shown : GetOEMCP();
}
