// Writing a whole buffer to a file descriptor, for the plain loops.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

inline bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
