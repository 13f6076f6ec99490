/* The floor of echoxlat's job: the configuration's bytes, untranslated, put
 * in place of AREAS.BBS with the same durable replacement the program makes
 * (a probe that the old file may be written, a temporary file beside it with
 * the old owner and mode, the write, fsync, rename, and fsync of the
 * directory).  Whatever echoxlat takes beyond this is the translation's.
 *
 *     floor CONFIG          writes AREAS.BBS in the current directory
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
    perror(what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor CONFIG\n");
        return 2;
    }
    const char* target = "AREAS.BBS";
    const char* temp = "AREAS.BBS.floor.tmp";
    struct stat old;
    int had_old = stat(target, &old) == 0;
    if (had_old) {
        int probe = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return fail("probe");
        close(probe);
    }
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("config");
    int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return fail("temporary file");
    if (had_old) {
        if (fchown(out, old.st_uid, old.st_gid) != 0) { /* only root may */ }
        if (fchmod(out, old.st_mode & 07777) != 0) return fail("fchmod");
    }
    static char block[256 * 1024];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0)
        if (write(out, block, (size_t)n) != n) return fail("write");
    if (n < 0) return fail("read");
    if (fsync(out) != 0 || close(out) != 0) return fail("fsync");
    close(in);
    if (rename(temp, target) != 0) return fail("rename");
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return fail("directory");
    return 0;
}
