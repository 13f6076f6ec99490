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

#include "child.h"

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
    return report_failure(GetStdHandle(STD_ERROR_HANDLE), "watcher", what);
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

// One run of the program, with the watcher's own standard handles; -1 when
// it cannot be started.
int run(const std::vector<std::wstring>& args) {
    PROCESS_INFORMATION pi;
    if (!start_child(args, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE), 0, pi))
        return -1;
    return wait_for(pi);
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
    const std::vector<std::wstring> program(argv + 4, argv + argc);

    HANDLE reader = CreateThread(nullptr, 0, watch, &w, 0, nullptr);
    if (reader == nullptr) return fail("CreateThread");
    long failed_runs = 0;
    for (int i = 0; i < runs; ++i) {
        int status = run(program);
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
