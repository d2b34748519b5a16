// What the POSIX disk service's files share: the folder of a path, who may
// read a replaced file carried over to the file that takes its place, the
// sync of the folder that holds a name, and errno as the thread's last error.
#pragma once

#if !defined(_WIN32)
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

// The folder of a POSIX path, "." when it names none.
inline std::string FolderOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return ".";
    return slash == path ? "/" : std::string(path, size_t(slash - path));
}

// Gives the open file fd old's mode and, where permitted, its owner and
// group; the group's bits go only to the group they were meant for. False
// with errno when the mode cannot be set.
bool TakeOwnerAndMode(int fd, const struct stat& old);

// Syncs the folder that holds the name path.
bool SyncDirectoryOf(const char* path);

// Records errno as the thread's last disk error (LastDiskError).
void KeepErrno();
#endif
