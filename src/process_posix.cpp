// The process on POSIX: standard streams that are sure to be open, and the
// signal handlers by which a signal ends a run without costing the previous
// AREAS.BBS.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "output_system.h"
#include "run.h"
#include "signals.h"

namespace {

// Cleans up, then lets the signal end the process as it would have, so the
// caller sees the conventional status for it.
extern "C" void on_signal(int sig) {
    discard_output_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void prepare_process() {
    // With a standard stream closed, the next file opened would take its
    // number, and progress text would go into AREAS.BBS.  What the program
    // writes goes to /dev/null instead.  A closed standard input must stay
    // unreadable, also as /dev/stdin, which Linux opens anew from what the
    // descriptor refers to: a socket cannot be opened so, nor read unless
    // connected.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0 && socket(AF_UNIX, SOCK_STREAM, 0) == 0) continue;
        open("/dev/null", fd == 0 ? O_WRONLY : O_RDWR);
    }
    // A closed pipe, or a write past the file-size limit (ulimit -f), must
    // come back as an error to handle, not kill the run half-way.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = cleanup_signal_set();
    for (int sig : cleanup_signals) {
        // A signal the caller chose to ignore, as nohup does, stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}
