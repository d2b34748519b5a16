// The system calls with which the POSIX disk service changes what is on
// disk, called through one table that holds the real calls: every write,
// sync, cut, rename, link, removal, mode, owner and time change, and the
// close of a file that was written. A test that puts failing calls in the
// table fails the very code users run; the product never changes it.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>

struct PosixWriteCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t at);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*link)(const char* from, const char* to);
    // Files made (also without a name), named and removed.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*unlink)(const char* path);
    int (*unlinkat)(int dir, const char* path, int flags);
    // A replaced file's owner and mode given to its replacement.
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*futimens)(int fd, const struct timespec times[2]);
    // The close of a file that was written: where a file system reports
    // what it could not write.
    int (*close)(int fd);
};

extern PosixWriteCalls posixWriteCalls;
#endif
