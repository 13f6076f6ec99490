// Helper threads: each serves the main thread, waits for work under a mutex
// and ends when asked.  POSIX only.
#pragma once

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>

// Worker: what every helper shares.  A helper derives from it, gives itself
// a serve() that returns once stopping is set and it has nothing left to
// do, and is started with start_worker.
struct Worker {
    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool joined = false;

    // stop: asks the thread to end and waits until it has.
    void stop() {
        if (joined) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            changed.notify_all();
        }
        pthread_join(thread, nullptr);
        joined = true;
    }
};

// start_worker: runs worker.serve() on a thread of its own, started with
// every signal blocked so that signals keep coming to the main thread,
// which holds them off while it commits AREAS.BBS.  false if no thread
// could start; the caller then does the work itself.
template <class Helper>
bool start_worker(Helper& worker) {
    auto serve = [](void* self) -> void* {
        static_cast<Helper*>(self)->serve();
        return nullptr;
    };
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    int error = pthread_create(&worker.thread, nullptr, serve, &worker);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error == 0;
}
