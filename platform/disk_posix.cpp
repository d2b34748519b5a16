// The disk service on POSIX systems. Paths arrive in POSIX form (converted
// where they came in); a file is a descriptor. What changes the disk goes
// through posixWriteCalls.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/disk_system.h"
#include "platform/posix_calls.h"
#include "platform/posix_util.h"

namespace {
// open() takes its mode as a variadic argument.
int OpenWithMode(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
}  // namespace

PosixWriteCalls posixWriteCalls = {write,  pwrite,   fsync,  ftruncate, rename,   renameat2, link, OpenWithMode,
                                   linkat, unlink, unlinkat, fchmod, fchown, futimens, close};

namespace {

int Fd(DiskFile f) { return int(f.raw); }
DiskFile FileOf(int fd) { return DiskFile{fd}; }

template <class T>
T Failed(T result) {
    KeepErrno();
    return result;
}

uint32_t AttributesOf(const struct stat& st) {
    uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrFolder : kAttrArchive;
    if ((st.st_mode & 0222) == 0 && !S_ISLNK(st.st_mode)) attributes |= kAttrReadOnly;
    return attributes;
}

FileId IdOf(const struct stat& st) {
    FileId id;
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    id.known = true;
    return id;
}

uint64_t TicksOf(const struct timespec& ts) { return TicksFromUnix(int64_t(ts.tv_sec), ts.tv_nsec); }

struct timespec TimespecOf(uint64_t ticks) {
    // Wraps rather than overflows for values no clock reaches.
    int64_t t = int64_t(ticks - uint64_t(kUnixEpochSeconds * kFileTimeTicksPerSecond));
    int64_t sec = t / kFileTimeTicksPerSecond;
    int64_t rem = t % kFileTimeTicksPerSecond;
    if (rem < 0) {
        rem += kFileTimeTicksPerSecond;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = time_t(sec);
    ts.tv_nsec = long(rem * 100);
    return ts;
}

void FillInfo(const struct stat& st, FileInfo* out) {
    *out = FileInfo();
    out->attributes = AttributesOf(st);
    out->creation = out->lastWrite = TicksOf(st.st_mtim);
    out->lastAccess = TicksOf(st.st_atim);
    out->size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    out->links = uint32_t(st.st_nlink);
    out->regular = S_ISREG(st.st_mode);
    out->id = IdOf(st);
}

struct timespec TimespecOfStatx(const struct statx_timestamp& t) { return {time_t(t.tv_sec), long(t.tv_nsec)}; }

// A stream opened for writing keeps its descriptor here: its writes and its
// close go through posixWriteCalls.
struct CookieFile {
    int fd;
    bool writeBehind;      // the file is to be synced once complete
    size_t sinceKick = 0;  // bytes written since writeback was last started
};

// How much a file to be synced may gather before its writeback is started:
// the final sync then waits for little, and the disk works meanwhile.
constexpr size_t kWriteBehindStep = size_t(8) << 20;

// Returns a short count on failure, as a write to a real file does.
ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
    auto* file = static_cast<CookieFile*>(cookie);
    int fd = file->fd;
    size_t done = 0;
    while (done < size) {
        ssize_t n = posixWriteCalls.write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done < size) KeepErrno();
    if (file->writeBehind && (file->sinceKick += done) >= kWriteBehindStep) {
        file->sinceKick = 0;
        // Only a request: the sync at the end is what makes the data safe.
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return ssize_t(done);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
    off64_t at = lseek64(static_cast<CookieFile*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int CookieClose(void* cookie) {
    auto* file = static_cast<CookieFile*>(cookie);
    int r = posixWriteCalls.close(file->fd);
    if (r != 0) KeepErrno();
    delete file;
    return r;
}

FILE* WriteStream(int fd, bool writeBehind) {
    auto* cookie = new (std::nothrow) CookieFile{fd, writeBehind};
    if (!cookie) {
        close(fd);
        SetLastDiskError(DiskError::Other);
        return nullptr;
    }
    cookie_io_functions_t io = {nullptr, CookieWrite, CookieSeek, CookieClose};
    FILE* stream = fopencookie(cookie, "w", io);
    if (!stream) {
        KeepErrno();
        close(fd);
        delete cookie;
    }
    return stream;
}

}  // namespace

void KeepErrno() {
    DiskError error;
    switch (errno) {
        case ENOENT: case ENOTDIR: error = DiskError::NotFound; break;
        case EEXIST: case ENOTEMPTY: error = DiskError::Exists; break;
        case EWOULDBLOCK: error = DiskError::Locked; break;
        case EBUSY: case ETXTBSY: error = DiskError::Busy; break;
        case EACCES: case EPERM: case EROFS: case EISDIR: case ELOOP: error = DiskError::Denied; break;
        case ENOSPC: case EDQUOT: error = DiskError::Full; break;
        default: error = DiskError::Other; break;
    }
    SetLastDiskError(error);
}

bool SyncDirectoryOf(const char* path) {
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = posixWriteCalls.fsync(fd) == 0;
    close(fd);
    return ok;
}

bool TakeOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (posixWriteCalls.fchown(fd, old.st_uid, old.st_gid) != 0 &&
            posixWriteCalls.fchown(fd, uid_t(-1), old.st_gid) != 0)
            now.st_gid = gid_t(-1);
        if (now.st_gid != gid_t(-1) && fstat(fd, &now) != 0) now.st_gid = gid_t(-1);
        if (now.st_gid != old.st_gid) mode &= ~mode_t(S_IRWXG | S_ISGID);
    }
    return posixWriteCalls.fchmod(fd, mode) == 0;
}

DiskFile OpenOnSystem(const DiskPath& path, OpenFor how) {
    // Never blocks in the open, not even on a FIFO or a device; the caller
    // refuses any file but a regular one before it reads or writes.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    mode_t mode = 0666;
    switch (how) {
        case OpenFor::Read: flags |= O_RDONLY; break;
        case OpenFor::Write: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
        case OpenFor::Change: flags |= O_WRONLY | O_NOFOLLOW; break;
        case OpenFor::CreatePrivate: mode = 0600; [[fallthrough]];
        case OpenFor::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    int fd = how == OpenFor::Read ? open(path.c_str(), flags) : posixWriteCalls.open(path.c_str(), flags, mode);
    return fd < 0 ? Failed(DiskFile()) : FileOf(fd);
}

bool InfoOfFile(DiskFile file, FileInfo* out) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return Failed(false);
    FillInfo(st, out);
    return true;
}

bool ProbeName(const DiskPath& path, FileInfo* out) {
    // One statx gives all, the birth time included where the file system
    // keeps it; stat serves where statx is not to be had.
    constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_INO;
    struct statx sx;
    struct stat st;
    memset(&st, 0, sizeof st);
    bool haveBirth = false;
    bool found = statx(AT_FDCWD, path.c_str(), 0, kNeeded | STATX_BTIME | STATX_NLINK, &sx) == 0;
    if (found && (sx.stx_mask & kNeeded) == kNeeded) {
        st.st_mode = sx.stx_mode;
        st.st_size = off_t(sx.stx_size);
        st.st_atim = TimespecOfStatx(sx.stx_atime);
        st.st_mtim = TimespecOfStatx(sx.stx_mtime);
        st.st_nlink = nlink_t(sx.stx_nlink);
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_ino = ino_t(sx.stx_ino);
        haveBirth = sx.stx_mask & STATX_BTIME;
    } else if (!found && errno != ENOSYS) {
        return Failed(false);
    } else if (stat(path.c_str(), &st) != 0) {
        return Failed(false);
    }
    FillInfo(st, out);
    if (haveBirth) out->creation = TicksOf(TimespecOfStatx(sx.stx_btime));
    return true;
}

bool NameInUse(const DiskPath& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || (KeepErrno(), false);
}

FileId IdOfPath(const DiskPath& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Failed(FileId());
    return IdOf(st);
}

FILE* StreamOnFile(DiskFile file, const char* mode) {
    int fd = Fd(file);
    if (mode[0] == 'w') return WriteStream(fd, strchr(mode, 's') != nullptr);
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        KeepErrno();
        close(fd);
    }
    return stream;
}

bool SyncStream(FILE* stream, DiskFile file) {
    if (fflush(stream) != 0) return false;
    return posixWriteCalls.fsync(Fd(file)) == 0 || Failed(false);
}

bool CloseFile(DiskFile file) { return close(Fd(file)) == 0 || Failed(false); }

bool ReadAt(DiskFile file, uint64_t at, void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = pread(Fd(file), static_cast<char*>(data) + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(false);
        if (n == 0) {
            SetLastDiskError(DiskError::Other);  // the file is shorter
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool WriteAt(DiskFile file, uint64_t at, const void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = posixWriteCalls.pwrite(Fd(file), static_cast<const char*>(data) + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return Failed(false);
        done += size_t(n);
    }
    return true;
}

bool Truncate(DiskFile file, uint64_t size) {
    return posixWriteCalls.ftruncate(Fd(file), off_t(size)) == 0 || Failed(false);
}

bool SetTimes(DiskFile file, const uint64_t*, const uint64_t* lastAccess, const uint64_t* lastWrite) {
    // There is no settable creation time here.
    struct timespec times[2];
    times[0] = lastAccess ? TimespecOf(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? TimespecOf(*lastWrite) : timespec{0, UTIME_OMIT};
    return posixWriteCalls.futimens(Fd(file), times) == 0 || Failed(false);
}

bool SetFolderTimes(const DiskPath& path, const uint64_t* creation, const uint64_t* lastAccess,
                    const uint64_t* lastWrite) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failed(false);
    bool set = SetTimes(FileOf(fd), creation, lastAccess, lastWrite);
    close(fd);
    return set;
}

bool TryLockForChange(DiskFile file) {
    while (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Only another holder keeps a change waiting; a file system without
        // locks is used as it is.
        if (errno != EWOULDBLOCK) return true;
        return Failed(false);
    }
    return true;
}

bool MoveNoReplace(const DiskPath& from, const DiskPath& to) {
    if (posixWriteCalls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return Failed(false);
    // The file system cannot refuse to replace; a hard link can.
    if (posixWriteCalls.link(from.c_str(), to.c_str()) != 0) return Failed(false);
    if (posixWriteCalls.unlink(from.c_str()) != 0) {
        // Both names lead to the file: the new one stays, the move is not whole.
        KeepErrno();
        return false;
    }
    return true;
}

bool RemoveFile(const DiskPath& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Failed(false);
    // As on Windows: folders and read-only files are not removed.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
        SetLastDiskError(DiskError::Denied);
        return false;
    }
    return posixWriteCalls.unlink(path.c_str()) == 0 || Failed(false);
}

bool FinalPath(DiskFile file, DiskPath* out) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", Fd(file));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return Failed(false);
    target[n] = 0;
    // Not a file with a path: a pipe, a socket, a removed file.
    struct stat named, opened;
    if (n == 0 || target[0] != '/' || stat(target, &named) != 0 || fstat(Fd(file), &opened) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        SetLastDiskError(DiskError::NotFound);
        return false;
    }
    out->assign(target, size_t(n));
    return true;
}

void PauseMilliseconds(unsigned milliseconds) {
    struct timespec ts = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

#endif
