// holder: holds a file open without sharing it, as a virus scanner, an
// indexer or a backup does for a moment, while a program runs.  The file is
// opened before the program is started, so the program meets it held from
// its first look at it.
//
//   holder <file> <sharing> <milliseconds> <program> <argument>...
//       <sharing> is what the holder lets others do with the file: none,
//       read, or read-write (all but deleting or renaming it).  The file is
//       let go <milliseconds> after the program has been started, or when
//       the program ends if <milliseconds> is "run".  The program's
//       streams are the holder's own; the holder's exit status is the
//       program's, or 99 with a line on standard error when the holder
//       itself failed.
#include <string>
#include <vector>
#include <windows.h>

#include "child.h"

namespace {

int fail(const char* what) {
    return report_failure(GetStdHandle(STD_ERROR_HANDLE), "holder", what);
}

// The share mode that <sharing> names; false for a word it does not know.
bool sharing_of(const std::wstring& word, DWORD& share) {
    if (word == L"none")
        share = 0;
    else if (word == L"read")
        share = FILE_SHARE_READ;
    else if (word == L"read-write")
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else
        return false;
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) return fail("the command line");
    DWORD share = 0;
    if (!sharing_of(argv[2], share)) return fail("the sharing word");
    const bool whole_run = std::wstring(argv[3]) == L"run";
    const DWORD hold_ms = whole_run ? INFINITE : static_cast<DWORD>(_wtoi(argv[3]));

    // Read and write access, as a scanner that may clean the file asks.
    HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return fail("opening the file");

    PROCESS_INFORMATION pi;
    if (!start_child(std::vector<std::wstring>(argv + 4, argv + argc),
                     GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE), 0, pi))
        return fail("CreateProcess");

    WaitForSingleObject(pi.hProcess, hold_ms);
    CloseHandle(held);
    return wait_for(pi);
}
