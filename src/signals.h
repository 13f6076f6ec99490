// The signals that end a run with the clean-up done: the new AREAS.BBS
// abandoned.  POSIX only.
#pragma once

#include <csignal>

inline constexpr int cleanup_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                          SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// cleanup_signal_set: the signals above as a set.
inline sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    return set;
}
