#include "file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool write_all(FileId file, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(static_cast<int>(file), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that takes nothing would take nothing the next time too.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool close_file(FileId file) {
    // On Linux the descriptor is gone even when close reports EINTR, so it
    // must not be closed again; the error is reported all the same.
    return ::close(static_cast<int>(file)) == 0;
}

int last_error() {
    return errno;
}

std::string error_text(int error) {
    return strerror(error);
}
