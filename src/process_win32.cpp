#include <windows.h>

#include "output.h"
#include "run.h"

namespace {

// Ctrl-C, Ctrl-Break and a closed console window end the process; the new
// AREAS.BBS goes with it, unless it is being put in place, which is let
// finish first.  Returning FALSE lets the system's own handler end
// the process with its usual status.
BOOL WINAPI on_control(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        discard_output_from_signal();
        break;
    }
    return FALSE;
}

} // namespace

void prepare_process() {
    SetConsoleCtrlHandler(on_control, TRUE);
}
