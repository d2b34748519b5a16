// The Windows services of platform/winapi.h on POSIX systems: calendar and
// local-time arithmetic, file handles, times, finds, attributes, locks,
// deletes, moves and replacements with the Windows behaviours callers rely
// on. Paths arrive with the host's separators. A handle is a descriptor.
// What changes the disk goes through posixWriteCalls.
#if !defined(_WIN32)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "platform/basics.h"
#include "platform/path_style.h"
#include "platform/posix_calls.h"
#include "platform/posix_util.h"
#include "platform/winapi.h"

namespace {
// open() takes its mode as a variadic argument.
int OpenWithMode(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
}  // namespace

PosixWriteCalls posixWriteCalls = {write,     pwrite, fsync,  ftruncate, rename, renameat2, link,
                                   OpenWithMode, linkat, unlinkat, fchmod, fchown};

namespace {

constexpr uint64_t kTicksPerSecond = uint64_t(kFileTimeTicksPerSecond);
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;
constexpr int64_t kUnixEpochTicks = kUnixEpochSeconds * kFileTimeTicksPerSecond;

uint64_t Ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromTicks(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }

// Seconds east of UTC right now, as the Windows conversions use the current bias.
int64_t CurrentUtcOffsetSeconds() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

thread_local DWORD g_lastError = 0;

DWORD ErrorOf(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOLCK: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        default: return ERROR_GEN_FAILURE;
    }
}

// Records errno as the thread's last error; returns the failure value given.
template <class T>
T Failed(T result) {
    g_lastError = ErrorOf(errno);
    return result;
}

int Fd(HANDLE h) { return int(intptr_t(h)); }

DWORD AttributesOf(const struct stat& st) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if ((st.st_mode & 0222) == 0 && !S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME FromTimespec(const struct timespec& ts) {
    // Wraps rather than overflows for times no FILETIME holds.
    return FromTicks(uint64_t(kUnixEpochTicks) + uint64_t(int64_t(ts.tv_sec)) * kTicksPerSecond +
                     uint64_t(ts.tv_nsec / 100));
}

struct timespec ToTimespec(const FILETIME& ft) {
    // Wraps rather than overflows for values no clock reaches.
    int64_t t = int64_t(Ticks(ft) - uint64_t(kUnixEpochTicks));
    int64_t sec = t / int64_t(kTicksPerSecond);
    int64_t rem = t % int64_t(kTicksPerSecond);
    if (rem < 0) {
        rem += kTicksPerSecond;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = time_t(sec);
    ts.tv_nsec = long(rem * 100);
    return ts;
}

// The times of a timespec-like statx field.
struct timespec TimespecOf(const struct statx_timestamp& t) { return {time_t(t.tv_sec), long(t.tv_nsec)}; }

bool FillFindData(const char* path, const char* name, WIN32_FIND_DATAA* data) {
    // One statx gives all a find tells, the birth time included where the
    // file system keeps it; stat serves where statx is not to be had.
    constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME;
    struct statx sx;
    struct stat st;
    memset(&st, 0, sizeof st);
    bool haveBirth = false;
    bool found = statx(AT_FDCWD, path, 0, kNeeded | STATX_BTIME, &sx) == 0;
    if (found && (sx.stx_mask & kNeeded) == kNeeded) {
        st.st_mode = sx.stx_mode;
        st.st_size = off_t(sx.stx_size);
        st.st_atim = TimespecOf(sx.stx_atime);
        st.st_mtim = TimespecOf(sx.stx_mtime);
        haveBirth = sx.stx_mask & STATX_BTIME;
    } else if ((!found && (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP ||
                           errno == ENAMETOOLONG)) ||
               stat(path, &st) != 0) {
        return false;
    }
    memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesOf(st);
    data->ftCreationTime = FromTimespec(haveBirth ? TimespecOf(sx.stx_btime) : st.st_mtim);
    data->ftLastAccessTime = FromTimespec(st.st_atim);
    data->ftLastWriteTime = FromTimespec(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size);
    strncpy(data->cFileName, name, sizeof(data->cFileName) - 1);
    return true;
}

// Wildcard match as a Windows find does it: case-insensitive, "*" any run, "?"
// one character, and a trailing ".*" also matching names without a dot.
bool WildcardMatch(const char* pattern, const char* name) {
    if (*pattern == 0) return *name == 0;
    if (pattern[0] == '.' && pattern[1] == '*' && pattern[2] == 0 && *name == 0) return true;
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (WildcardMatch(pattern + 1, n)) return true;
            if (*n == 0) return false;
        }
    }
    if (*name == 0) return false;
    if (*pattern != '?' && FoldCase(*pattern) != FoldCase(*name)) return false;
    return WildcardMatch(pattern + 1, name + 1);
}

// Sentinel for a successful find: the search is complete when FindFirstFileA returns.
HANDLE const kFindDone = (HANDLE)(intptr_t)0x7f1d;

// A stream opened for writing keeps its descriptor here: its writes go
// through posixWriteCalls.
struct CookieFile {
    int fd;
    bool writeBehind;        // the file is to be synced once complete
    size_t sinceKick = 0;    // bytes written since writeback was last started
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
    int r = close(file->fd);
    delete file;
    return r;
}

FILE* WriteStream(int fd, bool writeBehind) {
    auto* cookie = new (std::nothrow) CookieFile{fd, writeBehind};
    if (!cookie) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t io = {nullptr, CookieWrite, CookieSeek, CookieClose};
    FILE* stream = fopencookie(cookie, "w", io);
    if (!stream) {
        close(fd);
        delete cookie;
    }
    return stream;
}


}  // namespace

bool SyncDirectoryOf(const char* path) {
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = posixWriteCalls.fsync(fd) == 0;
    close(fd);
    return ok;
}

void KeepErrno() { g_lastError = ErrorOf(errno); }

bool TakeOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (posixWriteCalls.fchown(fd, old.st_uid, old.st_gid) != 0 && posixWriteCalls.fchown(fd, uid_t(-1), old.st_gid) != 0)
            now.st_gid = gid_t(-1);
        if (now.st_gid != gid_t(-1) && fstat(fd, &now) != 0) now.st_gid = gid_t(-1);
        if (now.st_gid != old.st_gid) mode &= ~mode_t(S_IRWXG | S_ISGID);
    }
    return posixWriteCalls.fchmod(fd, mode) == 0;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    uint64_t t = Ticks(*fileTime);
    if (t >> 63) return FALSE;
    uint64_t inDay = t % kTicksPerDay;
    using namespace std::chrono;
    constexpr sys_days kFirstDay = year(1601) / January / 1;
    sys_days on = kFirstDay + days(int64_t(t / kTicksPerDay));
    year_month_day date(on);
    st->wYear = WORD(int(date.year()));
    st->wMonth = WORD(unsigned(date.month()));
    st->wDay = WORD(unsigned(date.day()));
    st->wDayOfWeek = WORD(weekday(on).c_encoding());
    st->wHour = WORD(inDay / (3600 * kTicksPerSecond));
    st->wMinute = WORD(inDay / (60 * kTicksPerSecond) % 60);
    st->wSecond = WORD(inDay / kTicksPerSecond % 60);
    st->wMilliseconds = WORD(inDay / 10000 % 1000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    *local = FromTicks(Ticks(*utc) + uint64_t(CurrentUtcOffsetSeconds() * int64_t(kTicksPerSecond)));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    *utc = FromTicks(Ticks(*local) - uint64_t(CurrentUtcOffsetSeconds() * int64_t(kTicksPerSecond)));
    return TRUE;
}

DWORD GetLastError() { return g_lastError; }

void SetLastError(DWORD error) { g_lastError = error; }

HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void*, DWORD disposition, DWORD flags, HANDLE) {
    PosixPath p(path);
    if (!p.ok()) return Failed(INVALID_HANDLE_VALUE);
    int how = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) how |= O_NOFOLLOW;
    if (access == 0)
        how |= O_PATH;
    else if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        how |= O_RDWR;
    else
        how |= (access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: how |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: how |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: how |= O_CREAT; break;
        case OPEN_EXISTING: break;
        default: errno = EINVAL; return Failed(INVALID_HANDLE_VALUE);
    }
    if ((how & O_PATH) && (how & O_CREAT)) {
        errno = EINVAL;
        return Failed(INVALID_HANDLE_VALUE);
    }
    mode_t mode = shareMode == 0 ? 0600 : 0666;
    // A file that is to go when closed has no name at all where the file
    // system allows it, so that not even a kill leaves it behind.
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && disposition == CREATE_NEW && (how & O_ACCMODE) != O_RDONLY) {
        int fd = posixWriteCalls.open(FolderOf(p.c_str()).c_str(), O_TMPFILE | (how & O_ACCMODE) | O_CLOEXEC, mode);
        if (fd >= 0) return (HANDLE)(intptr_t)fd;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) return Failed(INVALID_HANDLE_VALUE);
    }
    int fd = open(p.c_str(), how, mode);
    if (fd < 0 && errno == EISDIR && (flags & FILE_FLAG_BACKUP_SEMANTICS))
        fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (how & O_NOFOLLOW));
    if (fd < 0) return Failed(INVALID_HANDLE_VALUE);
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && (how & O_CREAT) && unlink(p.c_str()) != 0) {
        close(fd);
        return Failed(INVALID_HANDLE_VALUE);
    }
    // As on Windows, a folder opens only for those who ask for one; only a
    // read-only open can reach one here.
    struct stat st;
    bool regular = false;
    if ((how & O_ACCMODE) == O_RDONLY && !(how & O_PATH) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return Failed(INVALID_HANDLE_VALUE);
        }
        regular = S_ISREG(st.st_mode);
    }
    // Only the open had to be kept from blocking; on a regular file the flag
    // changes nothing, and a file opened for writing is one or is refused by
    // every caller, which looks before it writes.
    if (!(how & O_PATH) && !regular && (how & O_ACCMODE) == O_RDONLY && fcntl(fd, F_SETFL, 0) == -1) {
        close(fd);
        return Failed(INVALID_HANDLE_VALUE);
    }
    return (HANDLE)(intptr_t)fd;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return Failed(FALSE);
    memset(info, 0, sizeof *info);
    info->dwFileAttributes = AttributesOf(st);
    // What Windows would not call a disk file says so here too, so that one
    // look tells a regular file.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) info->dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    info->ftCreationTime = FromTimespec(st.st_mtim);
    info->ftLastAccessTime = FromTimespec(st.st_atim);
    info->ftLastWriteTime = FromTimespec(st.st_mtim);
    uint64_t dev = uint64_t(st.st_dev), size = uint64_t(st.st_size), ino = uint64_t(st.st_ino);
    info->dwVolumeSerialNumber = DWORD(dev ^ (dev >> 32));
    info->nFileSizeHigh = DWORD(size >> 32);
    info->nFileSizeLow = DWORD(size);
    info->nNumberOfLinks = DWORD(st.st_nlink);
    info->nFileIndexHigh = DWORD(ino >> 32);
    info->nFileIndexLow = DWORD(ino);
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* at) {
    // Only at an offset: no caller moves a handle's position this way.
    if (!at) {
        errno = EINVAL;
        return Failed(FALSE);
    }
    off_t offset = off_t((uint64_t(at->OffsetHigh) << 32) | at->Offset);
    DWORD done = 0;
    while (done < size) {
        ssize_t n = pread(Fd(file), static_cast<char*>(buffer) + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(FALSE);
        if (n == 0) break;
        done += DWORD(n);
    }
    if (read) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* at) {
    // Only at an offset: no caller moves a handle's position this way.
    if (!at) {
        errno = EINVAL;
        return Failed(FALSE);
    }
    off_t offset = off_t((uint64_t(at->OffsetHigh) << 32) | at->Offset);
    DWORD done = 0;
    while (done < size) {
        ssize_t n = posixWriteCalls.pwrite(Fd(file), static_cast<const char*>(data) + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written) *written = done;
            if (n == 0) errno = ENOSPC;
            return Failed(FALSE);
        }
        done += DWORD(n);
    }
    if (written) *written = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, long distance, long* distanceHigh, DWORD method) {
    off_t offset = distanceHigh ? off_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance)) : distance;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    off_t at = lseek(Fd(file), offset, whence);
    if (at < 0) return Failed(DWORD(INVALID_SET_FILE_POINTER));
    if (distanceHigh) *distanceHigh = long(int32_t(uint64_t(at) >> 32));
    return DWORD(at);
}

BOOL SetEndOfFile(HANDLE file) {
    off_t at = lseek(Fd(file), 0, SEEK_CUR);
    if (at < 0 || posixWriteCalls.ftruncate(Fd(file), at) != 0) return Failed(FALSE);
    return TRUE;
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD, DWORD, OVERLAPPED*) {
    int how = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
    if (flags & LOCKFILE_FAIL_IMMEDIATELY) how |= LOCK_NB;
    while (flock(Fd(file), how) != 0)
        if (errno != EINTR) return Failed(FALSE);
    return TRUE;
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD, DWORD, OVERLAPPED*) {
    return flock(Fd(file), LOCK_UN) == 0 ? TRUE : Failed(FALSE);
}

DWORD GetFinalPathNameByHandleA(HANDLE file, char* path, DWORD size, DWORD) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", Fd(file));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return Failed(DWORD(0));
    if (n == 0 || target[0] != '/') {
        errno = ENOENT;  // not a file with a path: a pipe, a socket, a deleted file
        return Failed(DWORD(0));
    }
    target[n] = 0;
    struct stat named, opened;
    if (stat(target, &named) != 0 || fstat(Fd(file), &opened) != 0) return Failed(DWORD(0));
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        errno = ENOENT;
        return Failed(DWORD(0));
    }
    if (DWORD(n) >= size) {
        g_lastError = ERROR_INSUFFICIENT_BUFFER;
        return DWORD(n) + 1;
    }
    memcpy(path, target, size_t(n) + 1);
    return DWORD(n);
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // There is no settable creation time here; it is ignored.
    struct timespec times[2];
    times[0] = lastAccess ? ToTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? ToTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
    return futimens(Fd(file), times) == 0 ? TRUE : Failed(FALSE);
}

BOOL CloseHandle(HANDLE handle) { return close(Fd(handle)) == 0 ? TRUE : Failed(FALSE); }

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* findData) {
    PosixPath p(pattern);
    if (!p.ok()) return INVALID_HANDLE_VALUE;
    char* path = p.data();
    char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (*name == 0) return INVALID_HANDLE_VALUE;
    // Here a name may hold "*" or "?": one that exists is that file, not a pattern.
    if (FillFindData(path, name, findData)) return kFindDone;
    if (!strpbrk(name, "*?")) return INVALID_HANDLE_VALUE;

    char dir[PATH_MAX];
    if (!slash) {
        strcpy(dir, ".");
    } else {
        size_t n = size_t(slash - path);
        memcpy(dir, path, n ? n : 1);
        dir[n ? n : 1] = 0;
    }
    DIR* d = opendir(dir);
    if (!d) return INVALID_HANDLE_VALUE;
    HANDLE result = INVALID_HANDLE_VALUE;
    while (struct dirent* ent = readdir(d)) {
        if (!WildcardMatch(name, ent->d_name)) continue;
        char full[PATH_MAX];
        if (snprintf(full, sizeof full, "%s/%s", dir, ent->d_name) >= int(sizeof full)) continue;
        if (FillFindData(full, ent->d_name, findData)) {
            result = kFindDone;
            break;
        }
    }
    closedir(d);
    return result;
}

BOOL FindClose(HANDLE find) { return find == kFindDone; }

DWORD GetFileAttributesA(const char* path) {
    PosixPath p(path);
    struct stat st;
    if (!p.ok()) return Failed(INVALID_FILE_ATTRIBUTES);
    if (lstat(p.c_str(), &st) != 0) return Failed(INVALID_FILE_ATTRIBUTES);
    // A link that leads nowhere is there all the same, as on Windows.
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(p.c_str(), &target) == 0) st = target;
    }
    return AttributesOf(st);
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
    PosixPath p(path);
    struct stat st;
    if (!p.ok() || stat(p.c_str(), &st) != 0) return FALSE;
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~mode_t(0222);
    else if ((mode & 0222) == 0)
        mode |= S_IWUSR;
    return chmod(p.c_str(), mode) == 0;
}

BOOL DeleteFileA(const char* path) {
    PosixPath p(path);
    struct stat st;
    if (!p.ok() || lstat(p.c_str(), &st) != 0) return FALSE;
    // As on Windows: directories and read-only files are not deleted.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return FALSE;
    }
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return FALSE;
    }
    return unlink(p.c_str()) == 0;
}

BOOL MoveFileA(const char* from, const char* to) {
    PosixPath f(from), t(to);
    if (!f.ok() || !t.ok()) return Failed(FALSE);
    if (posixWriteCalls.renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno != EINVAL && errno != ENOSYS) return Failed(FALSE);
    // The file system cannot refuse to replace; a hard link can.
    if (posixWriteCalls.link(f.c_str(), t.c_str()) != 0) return Failed(FALSE);
    unlink(f.c_str());
    return TRUE;
}

BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD, void*, void*) {
    PosixPath r(replaced), t(replacement);
    if (!r.ok() || !t.ok()) return Failed(FALSE);
    if (backup) {
        errno = EINVAL;
        return Failed(FALSE);
    }
    struct stat old;
    if (stat(r.c_str(), &old) != 0) return Failed(FALSE);
    // As on Windows: a read-only file is not replaced.
    if ((old.st_mode & 0222) == 0 || S_ISDIR(old.st_mode)) {
        errno = EACCES;
        return Failed(FALSE);
    }
    char target[PATH_MAX];
    struct stat link;
    if (lstat(r.c_str(), &link) != 0) return Failed(FALSE);
    if (S_ISLNK(link.st_mode)) {
        if (!realpath(r.c_str(), target)) return Failed(FALSE);
    } else {
        memcpy(target, r.c_str(), strlen(r.c_str()) + 1);
    }
    int fd = open(t.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failed(FALSE);
    struct stat now;
    bool ok = fstat(fd, &now) == 0;
    if (ok && !S_ISREG(now.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    if (ok) ok = TakeOwnerAndMode(fd, old);
    if (!ok) {
        int e = errno;
        close(fd);
        errno = e;
        return Failed(FALSE);
    }
    close(fd);
    if (posixWriteCalls.rename(t.c_str(), target) != 0) return Failed(FALSE);
    SyncDirectoryOf(target);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    struct timespec ts = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

FILE* StreamFromHandle(HANDLE file, const char* mode) {
    int fd = Fd(file);
    if (mode[0] == 'w') return WriteStream(fd, strchr(mode, 's') != nullptr);
    FILE* stream = fdopen(fd, "rb");
    if (!stream) close(fd);
    return stream;
}

bool SyncStream(FILE* stream, HANDLE file) { return fflush(stream) == 0 && posixWriteCalls.fsync(Fd(file)) == 0; }

#endif
