// runstat: runs a command a number of times as whole processes and prints
// the wall time they took together and the largest peak resident set any
// of them reached.
//
//     runstat REPS STDOUT STDERR COMMAND [ARG...]
//
// Each run gets STDOUT and STDERR created or truncated afresh, as a shell's
// "> file" would, and standard input from /dev/null.  Prints one line:
// "<wall ns> <peak RSS in KiB> <exit status of the last run> <CPU ns>
// <minor page faults>", the CPU time being user and system time of all runs
// together and the faults those of the last run: the pages it touched, an
// exact count where the kernel's resident-set figure for a process with
// threads is approximate.
// The peak RSS includes what this small process held before the command
// replaced it, as with any fork-based measurement.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

static void redirect(const char* path, int fd, int flags) {
    int f = open(path, flags, 0666);
    if (f < 0 || dup2(f, fd) < 0) _exit(126);
    if (f != fd) close(f);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: runstat REPS STDOUT STDERR COMMAND [ARG...]\n");
        return 2;
    }
    long reps = strtol(argv[1], nullptr, 10);
    long max_rss = 0, faults = 0;
    long long cpu = 0;
    int status = 0;
    long long start = now_ns();
    for (long i = 0; i < reps; ++i) {
        pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) {
            redirect("/dev/null", 0, O_RDONLY);
            redirect(argv[2], 1, O_WRONLY | O_CREAT | O_TRUNC);
            redirect(argv[3], 2, O_WRONLY | O_CREAT | O_TRUNC);
            execvp(argv[4], argv + 4);
            _exit(127);
        }
        int st;
        rusage ru;
        while (wait4(pid, &st, 0, &ru) < 0)
            if (errno != EINTR) return 2;
        if (ru.ru_maxrss > max_rss) max_rss = ru.ru_maxrss;
        faults = ru.ru_minflt;
        for (const timeval& tv : {ru.ru_utime, ru.ru_stime})
            cpu += tv.tv_sec * 1'000'000'000LL + tv.tv_usec * 1000LL;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    long long wall = now_ns() - start;
    printf("%lld %ld %d %lld %ld\n", wall, max_rss, status, cpu, faults);
    return 0;
}
