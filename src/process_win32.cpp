// The process on Windows: the console control handler, by which Ctrl-C,
// Ctrl-Break and a closed console window end a run without costing the
// previous AREAS.BBS.
#include <windows.h>

#include "output_system.h"
#include "run.h"

namespace {

// What a POSIX shell reports for a run that SIGINT ended.  The system's own
// handler would end the process with 0xC000013A, which a batch file's
// IF ERRORLEVEL 1 takes for success, being negative.
constexpr UINT interrupted_status = 130;

// The new AREAS.BBS goes with the process, unless it is being put in place,
// which is let finish first; only then does the process end, so that the
// status says the run was stopped once AREAS.BBS is what it will stay.
BOOL WINAPI on_control(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        discard_output_from_signal();
        ExitProcess(interrupted_status);
    }
    return FALSE;
}

} // namespace

void prepare_process() {
    SetConsoleCtrlHandler(on_control, TRUE);
}
