// Staged files on POSIX: a file without a name (O_TMPFILE) in the folder of
// the path it is to take, given a name with linkat once complete and renamed
// over that path; a named one where the file system makes no unnamed files.
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix_calls.h"
#include "platform/posix_util.h"
#include "platform/staging.h"

namespace {

int Fd(DiskFile f) { return int(f.raw); }
DiskFile AsFile(int fd) { return DiskFile{fd}; }

// The byte a writer locks for its file's whole life, far beyond any data:
// whoever can lock it too knows no live process writes the file.
constexpr off_t kLiveAt = off_t(1) << 62;

bool Lock(int fd, short type) {
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kLiveAt;
    l.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name path (a POSIX path) still leads to the open file fd.
bool Names(const char* path, int fd) {
    struct stat named, open;
    return lstat(path, &named) == 0 && fstat(fd, &open) == 0 && Same(named, open);
}

// The path through which linkat gives an unnamed file a name: open to an
// unprivileged caller, where AT_EMPTY_PATH asks for a capability.
struct ProcPath {
    char text[40];
    explicit ProcPath(int fd) { snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

// An unnamed file in folder, or -1 with errno; EOPNOTSUPP also when the
// system could not give it a name later.
int CreateUnnamed(const std::string& folder, mode_t mode) {
    int fd = posixWriteCalls.open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    if (access(ProcPath(fd).text, F_OK) != 0) {
        posixWriteCalls.close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    Lock(fd, F_WRLCK);  // before it has a name; where no such lock is to be had, no one can prove it dead
    return fd;
}

// A file named path followed by a run of "_", locked before anything is
// written; into name. -1 with errno.
int CreateNamed(const DiskPath& near, mode_t mode, DiskPath* name) {
    int fd = -1;
    int error = 0;
    bool made = NameBeside(near, name, [&](const DiskPath& n) {
        int f = posixWriteCalls.open(n.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (f < 0) {
            error = errno;
            return error == EEXIST ? 0 : -1;
        }
        // A cleaner that took the file between its making and this lock
        // removes it: this change goes on to the next name.
        bool cleaned = !Lock(f, F_WRLCK) && (errno == EAGAIN || errno == EACCES);
        if (cleaned || !Names(n.c_str(), f)) {
            posixWriteCalls.close(f);
            return 0;
        }
        fd = f;
        return 1;
    });
    if (!made) errno = error ? error : ENAMETOOLONG;
    return made ? fd : -1;
}

}  // namespace

bool StagedFile::Create(const DiskPath& finalPath, bool isPrivate, FILE** stream) {
    Discard();
    *stream = nullptr;
    near_ = finalPath;
    // Whether or not it is made with a name, one beside finalPath must fit.
    if (finalPath.size() + 1 >= kDiskPathLimit) {
        SetLastDiskError(DiskError::Other);
        return false;
    }
    mode_t mode = isPrivate ? 0600 : 0666;
    int fd = CreateUnnamed(FolderOf(finalPath.c_str()), mode);
    // A file system without unnamed files, or a system that knows none.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS))
        fd = CreateNamed(finalPath, mode, &name_);
    if (fd < 0) {
        KeepErrno();
        return false;
    }
    own_ = AsFile(fd);
    id_ = IdOfFile(own_);
    // The stream has a descriptor of its own: closing it leaves ours, and the lock, in place.
    int forStream = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    *stream = forStream < 0 ? nullptr : StreamOnFile(AsFile(forStream), "wbs");
    if (!*stream) {
        KeepErrno();
        Discard();
        return false;
    }
    return true;
}

bool StagedFile::NameIt() {
    if (!name_.empty()) return true;
    ProcPath self(Fd(own_));
    int error = 0;
    bool named = NameBeside(near_, &name_, [&](const DiskPath& n) {
        if (posixWriteCalls.linkat(AT_FDCWD, self.text, AT_FDCWD, n.c_str(), AT_SYMLINK_FOLLOW) == 0) return 1;
        error = errno;
        return error == EEXIST ? 0 : -1;
    });
    if (!named) {
        errno = error ? error : ENAMETOOLONG;
        KeepErrno();
    }
    return named;
}

bool StagedFile::Replace(const DiskPath& finalPath, DiskFile old, const std::function<void()>&) {
    const char* p = finalPath.c_str();
    struct stat was, link;
    if (fstat(Fd(old), &was) != 0 || lstat(p, &link) != 0) {
        KeepErrno();
        return false;
    }
    // A link at the path keeps pointing at the file it leads to, which is replaced.
    char target[PATH_MAX];
    if (S_ISLNK(link.st_mode) ? !realpath(p, target) : snprintf(target, sizeof target, "%s", p) < 0) {
        KeepErrno();
        return false;
    }
    if (!TakeOwnerAndMode(Fd(own_), was)) {
        KeepErrno();
        return false;
    }
    if (!NameIt()) return false;
    if (posixWriteCalls.rename(name_.c_str(), target) != 0) {
        KeepErrno();
        return false;
    }
    SyncDirectoryOf(target);
    return Placed();
}

bool StagedFile::Place(const DiskPath& finalPath) {
    if (name_.empty()) {
        // A link refuses a name that is taken: nothing that appeared there meanwhile is replaced.
        if (posixWriteCalls.linkat(AT_FDCWD, ProcPath(Fd(own_)).text, AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            KeepErrno();
            return false;
        }
    } else if (!MoveNoReplace(name_, finalPath)) {
        return false;
    }
    SyncDirectoryOf(finalPath.c_str());
    return Placed();
}

bool StagedFile::Placed() {
    name_.clear();
    Close();
    return true;
}

void StagedFile::Discard() {
    if (own_.valid() && !name_.empty() && Names(name_.c_str(), Fd(own_)))
        posixWriteCalls.unlinkat(AT_FDCWD, name_.c_str(), 0);
    Close();
}

bool StagedFile::Keep() {
    bool named = own_.valid() && !name_.empty();
    Close();
    return named;
}

void StagedFile::Close() {
    if (own_.valid()) close(Fd(own_));
    own_ = DiskFile();
    name_.clear();
}

void RemoveLeftovers(const DiskPath& finalPath, bool (*ours)(DiskFile file, uint64_t size)) {
    const char* p = finalPath.c_str();
    const char* slash = strrchr(p, '/');
    const char* base = slash ? slash + 1 : p;
    size_t baseLength = strlen(base);
    if (baseLength == 0) return;
    DIR* folder = opendir(FolderOf(p).c_str());
    if (!folder) return;
    int at = dirfd(folder);
    while (struct dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (strncmp(name, base, baseLength) != 0 || name[baseLength] != '_') continue;
        if (strspn(name + baseLength, "_") != strlen(name + baseLength)) continue;
        // Only a regular file is opened at all: no device, pipe or link.
        struct stat first;
        if (fstatat(at, name, &first, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(first.st_mode)) continue;
        int fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Ours, of one name, and no live writer: its lock is free, and taking
        // it keeps a writer that is just starting from using the file.
        struct stat st, now;
        bool dead = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
                    Lock(fd, F_RDLCK);
        if (dead && ours(AsFile(fd), uint64_t(st.st_size)) && fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            Same(now, st))
            posixWriteCalls.unlinkat(at, name, 0);
        close(fd);
    }
    closedir(folder);
}

bool BeingReplaced(const FileId&) { return false; }

bool AwaitReplacement(const FileId&, const std::function<bool()>&) { return true; }

bool RefusedForAMoment(const DiskPath&) { return false; }

#endif
