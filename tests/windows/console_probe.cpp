// console_probe: runs echoxlat.exe on a console of a chosen code page, as a
// sysop's console would be, for the Windows cases that need one.  The probe
// makes the console (wine starts a program without one when its streams are
// files), sets the console's input and output code page to <code page>,
// and runs the program with standard input from NUL and standard output
// where the probe's own goes.  Its exit status is the program's.
//
//   console_probe <code page> redirected <program> <argument>...
//       standard error goes where the probe's own goes;
//   console_probe <code page> on-console <program> <argument>...
//       standard error is the console; once the program has ended, what
//       the console shows is written to console.txt in UTF-8, row by row,
//       with the blanks at the end of each row left out;
//   console_probe <code page> interrupt <program> <pipe> <argument>...
//       the probe serves the named pipe <pipe> (the program is to read it
//       as its configuration) with two lines, waits until the program has
//       read them and so stands in the middle of its run, then presses
//       Ctrl-C on the console.
#include <string>
#include <vector>
#include <windows.h>

#include "child.h"

namespace {

// The probe's own standard output and error, as they were before the
// console was made, which takes them over.
HANDLE own_out, own_err;

int fail(const char* what) {
    return report_failure(own_err, "console_probe", what);
}

HANDLE inheritable(const wchar_t* name, DWORD access) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

// Writes what the console shows to console.txt.
bool save_screen(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return false;
    std::string text;
    std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                         COORD{0, y}, &got))
            return false;
        std::wstring shown = row.substr(0, got);
        while (!shown.empty() && shown.back() == L' ') shown.pop_back();
        text += utf8(shown) + "\n";
    }
    HANDLE out = CreateFileW(L"console.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    bool ok = out != INVALID_HANDLE_VALUE &&
              WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return ok;
}

// Serves the configuration on pipe, and returns once the program has read
// all of it; the pipe stays open, so the program waits for more.
HANDLE serve(const std::wstring& pipe) {
    HANDLE h = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                4096, 4096, 0, nullptr);
    return h;
}

bool feed(HANDLE pipe) {
    const char config[] = "Origin Probe BBS\r\nEchoArea FIRST C:\\FIRST\r\n";
    DWORD done;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    return WriteFile(pipe, config, sizeof config - 1, &done, nullptr) && FlushFileBuffers(pipe);
}

// The probe's second self, on the console: runs the program as the mode
// says.
int on_console(const std::vector<std::wstring>& words) {
    const UINT code_page = static_cast<UINT>(_wtoi(words[0].c_str()));
    const std::wstring& mode = words[1];
    std::vector<std::wstring> args(words.begin() + 2, words.end());
    if (args.empty() || (mode == L"interrupt" && args.size() < 2)) return fail("the command line");
    if (!SetConsoleCP(code_page) || !SetConsoleOutputCP(code_page)) return fail("SetConsoleCP");
    HANDLE screen = inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    if (screen == INVALID_HANDLE_VALUE) return fail("opening CONOUT$");
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (mode == L"interrupt") {
        pipe = serve(args[1]);
        if (pipe == INVALID_HANDLE_VALUE) return fail("CreateNamedPipe");
    }
    HANDLE err = mode == L"on-console" ? screen : own_err;
    PROCESS_INFORMATION pi;
    if (!start_child(args, inheritable(L"NUL", GENERIC_READ), own_out, err, 0, pi))
        return fail("CreateProcess");
    if (mode == L"interrupt") {
        // The probe itself lets Ctrl-C pass; the program, started before,
        // takes it as a sysop's would.
        SetConsoleCtrlHandler(nullptr, TRUE);
        if (!feed(pipe)) return fail("serving the configuration");
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return fail("GenerateConsoleCtrlEvent");
    }
    int status = wait_for(pi);
    if (mode == L"on-console" && !save_screen(screen)) return fail("reading the console");
    return status;
}

} // namespace

// A console of its own, with no window, is made for a process started with
// CREATE_NO_WINDOW, so the probe starts itself again so.
int wmain(int argc, wchar_t** argv) {
    own_out = GetStdHandle(STD_OUTPUT_HANDLE);
    own_err = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<std::wstring> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == L"--on-console") {
        words.erase(words.begin());
        return on_console(words);
    }
    if (words.size() < 3) return fail("the command line");
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return fail("GetModuleFileName");
    words.insert(words.begin(), {self, L"--on-console"});
    PROCESS_INFORMATION pi;
    if (!start_child(words, GetStdHandle(STD_INPUT_HANDLE), own_out, own_err, CREATE_NO_WINDOW, pi))
        return fail("starting the probe on a console");
    return wait_for(pi);
}
