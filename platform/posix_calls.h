// The system calls with which the POSIX layer changes what is on disk, called
// through one table that holds the real calls. Every write of a stream opened
// for writing goes through it too, so a test that puts failing calls in the
// table fails the very code users run; the product never changes it.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>

struct PosixWriteCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t at);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*link)(const char* from, const char* to);
    // The files a change writes beside an archive: made (also without a
    // name), named, removed, and given the replaced file's owner and mode.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*unlinkat)(int dir, const char* path, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
};

extern PosixWriteCalls posixWriteCalls;
#endif
