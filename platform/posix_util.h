// What the POSIX layer's files share: paths with the host's separators made
// POSIX ones, who may read a replaced file carried over to the file that
// takes its place, and the sync of the folder that holds a name.
#pragma once

#if !defined(_WIN32)
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/path_style.h"

// Maps the host's "\" to "/" into a fixed buffer; false when the path does not fit.
class PosixPath {
public:
    explicit PosixPath(const char* path) {
        size_t n = path ? strlen(path) : 0;
        ok_ = path && n < sizeof(buf_);
        if (!ok_) {
            buf_[0] = 0;
            errno = path ? ENAMETOOLONG : EINVAL;
            return;
        }
        for (size_t i = 0; i <= n; ++i) buf_[i] = path[i] == '\\' && kPathSeparator == '\\' ? '/' : path[i];
    }
    bool ok() const { return ok_; }
    const char* c_str() const { return buf_; }
    char* data() { return buf_; }

private:
    char buf_[PATH_MAX];
    bool ok_;
};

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

// Syncs the folder that holds the name path (a POSIX path).
bool SyncDirectoryOf(const char* path);

// Records errno as the thread's last error, as GetLastError tells it.
void KeepErrno();
#endif
