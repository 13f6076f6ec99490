// The signals that end a run with the clean-up done: the new AREAS.BBS
// abandoned and the terminal's modes put back.  POSIX only.
#pragma once

#include <csignal>
#include <pthread.h>

inline constexpr int cleanup_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                          SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// cleanup_signal_set: the signals above as a set, plus extra.
inline sigset_t cleanup_signal_set(int extra = 0) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    if (extra != 0) sigaddset(&set, extra);
    return set;
}

// start_quiet_thread: starts start(arg) on a thread of its own with every
// signal blocked, so that signals keep coming to the main thread, which
// holds them off while it commits AREAS.BBS.  false if no thread started.
inline bool start_quiet_thread(pthread_t& thread, void* (*start)(void*), void* arg) {
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    int error = pthread_create(&thread, nullptr, start, arg);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error == 0;
}
