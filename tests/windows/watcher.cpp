// watcher: a reader that opens AREAS.BBS again and again, as a mail editor
// or a TYPE loop does, while a program replaces it, and counts how often it
// finds no file there.
//
//   watcher <file> <sharing> <runs> <program> <argument>...
//       <sharing> is what the reader lets others do with the file while it
//       has it open: full (read, write and delete, which takes in renaming
//       it) or read.  The program is run <runs> times, one after the other,
//       with the watcher's streams; meanwhile a thread opens <file>, reads
//       it and closes it, over and over.  Prints one line:
//           opened N not-found N refused N other N failed-runs N
//       where refused counts the opens that the program's own sharing
//       turned away and other any other failure to open or read.  The exit
//       status is 0, or 99 with a line on standard error when the watcher
//       itself failed.
#include <string>
#include <vector>
#include <windows.h>

#include "command_line.h"

namespace {

struct Counts {
    long opened = 0, not_found = 0, refused = 0, other = 0;
};

struct Watch {
    const wchar_t* file;
    DWORD share;
    volatile LONG stop;
    Counts counts;
};

int fail(const char* what) {
    DWORD error = GetLastError();
    std::string text =
        std::string("watcher: ") + what + " failed, error " + std::to_string(error) + "\r\n";
    DWORD done;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done,
              nullptr);
    return 99;
}

// The reader's loop.  The pause between opens is short next to a run, and
// leaves the file unopened most of the time, as a reader that reads it now
// and then does.
DWORD WINAPI watch(void* argument) {
    Watch& w = *static_cast<Watch*>(argument);
    char buffer[4096];
    while (InterlockedCompareExchange(&w.stop, 0, 0) == 0) {
        HANDLE h = CreateFileW(w.file, GENERIC_READ, w.share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND)
                ++w.counts.not_found;
            else if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
                ++w.counts.refused;
            else
                ++w.counts.other;
        } else {
            DWORD got = 0;
            bool read = true;
            do {
                read = ReadFile(h, buffer, sizeof buffer, &got, nullptr) != 0;
            } while (read && got > 0);
            ++(read ? w.counts.opened : w.counts.other);
            CloseHandle(h);
        }
        Sleep(1);
    }
    return 0;
}

int run(const std::wstring& line) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::wstring copy = line;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, copy.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) return fail("the command line");
    Watch w = {argv[1], 0, 0, {}};
    std::wstring sharing = argv[2];
    if (sharing == L"full")
        w.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    else if (sharing == L"read")
        w.share = FILE_SHARE_READ;
    else
        return fail("the sharing word");
    const int runs = _wtoi(argv[3]);
    std::wstring line = command_line(std::vector<std::wstring>(argv + 4, argv + argc));

    HANDLE reader = CreateThread(nullptr, 0, watch, &w, 0, nullptr);
    if (reader == nullptr) return fail("CreateThread");
    long failed_runs = 0;
    for (int i = 0; i < runs; ++i) {
        int status = run(line);
        if (status < 0) return fail("CreateProcess");
        if (status != 0) ++failed_runs;
    }
    InterlockedExchange(&w.stop, 1);
    WaitForSingleObject(reader, INFINITE);

    std::string text = "opened " + std::to_string(w.counts.opened) + " not-found " +
                       std::to_string(w.counts.not_found) + " refused " +
                       std::to_string(w.counts.refused) + " other " +
                       std::to_string(w.counts.other) + " failed-runs " +
                       std::to_string(failed_runs) + "\r\n";
    DWORD done;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done,
              nullptr);
    return 0;
}
