// What the Windows test programs share: starting a program with the
// standard handles they choose, waiting for it, and saying why they failed.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

// command_line: each word in double quotes, with the backslashes before a
// quote, or before the closing quote, doubled and a quote inside a word
// escaped, so that the C runtime splits it back into the same words.
// Example: {L"a b", L"c\\"} gives L"\"a b\" \"c\\\\\"".
inline std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& arg : args) {
        if (!line.empty()) line += L' ';
        line += L'"';
        size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
            slashes = 0;
            line += c;
        }
        line.append(2 * slashes, L'\\');
        line += L'"';
    }
    return line;
}

// start_child: starts the program args names, with in, out and err as its
// standard handles, inherited; false, with the system's error, when it
// cannot be started.
inline bool start_child(const std::vector<std::wstring>& args, HANDLE in, HANDLE out, HANDLE err,
                        DWORD flags, PROCESS_INFORMATION& pi) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    for (HANDLE h : {in, out, err})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::wstring line = command_line(args);
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &si, &pi) != 0;
}

// wait_for: waits for the child to end and gives its exit status.
inline int wait_for(const PROCESS_INFORMATION& pi) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}

// report_failure: writes to err which step of program failed, with the
// system's error, and gives the status 99 that says the test program itself
// failed, not the program it ran.
inline int report_failure(HANDLE err, const char* program, const char* what) {
    DWORD error = GetLastError();
    std::string text =
        std::string(program) + ": " + what + " failed, error " + std::to_string(error) + "\r\n";
    DWORD done;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    return 99;
}
