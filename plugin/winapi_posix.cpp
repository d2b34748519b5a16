// The Windows services of plugin/winapi.h on POSIX systems: calendar and
// local-time arithmetic, file times, finds, attributes, deletes and moves with
// the Windows behaviours callers rely on. Paths arrive with the host's
// separators.
#if !defined(_WIN32)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "plugin/report.h"
#include "plugin/winapi.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;
// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr int64_t kUnixEpochTicks = 116444736000000000ll;

uint64_t Ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromTicks(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }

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
        for (size_t i = 0; i <= n; ++i) buf_[i] = path[i] == '\\' && kReportSeparator == '\\' ? '/' : path[i];
    }
    bool ok() const { return ok_; }
    const char* c_str() const { return buf_; }
    char* data() { return buf_; }

private:
    char buf_[PATH_MAX];
    bool ok_;
};

// Seconds east of UTC right now, as the Windows conversions use the current bias.
int64_t CurrentUtcOffsetSeconds() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

std::atomic<long> g_countdown{0};
std::atomic<long> g_counted{0};

// True when this write-side operation is the one the test hook makes fail.
bool InjectedFault() {
    if (g_countdown.load() <= 0) return false;
    g_counted.fetch_add(1);
    if (g_countdown.fetch_sub(1) == 1) {
        errno = ENOSPC;
        return true;
    }
    return false;
}

DWORD AttributesOf(const struct stat& st) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME FromTimespec(const struct timespec& ts) {
    return FromTicks(uint64_t(kUnixEpochTicks + int64_t(ts.tv_sec) * int64_t(kTicksPerSecond) + ts.tv_nsec / 100));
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

bool FillFindData(const char* path, const char* name, WIN32_FIND_DATAA* data) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesOf(st);
    struct statx sx;
    bool haveBirth = statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    if (haveBirth) {
        struct timespec birth = {time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)};
        data->ftCreationTime = FromTimespec(birth);
    } else {
        data->ftCreationTime = FromTimespec(st.st_mtim);
    }
    data->ftLastAccessTime = FromTimespec(st.st_atim);
    data->ftLastWriteTime = FromTimespec(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size);
    strncpy(data->cFileName, name, sizeof(data->cFileName) - 1);
    return true;
}

int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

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
    if (*pattern != '?' && Lower(*pattern) != Lower(*name)) return false;
    return WildcardMatch(pattern + 1, name + 1);
}

// Sentinel for a successful find: the search is complete when FindFirstFileA returns.
HANDLE const kFindDone = (HANDLE)(intptr_t)0x7f1d;

struct CookieFile {
    int fd;
};

// Every 4 KiB counts as one write-side operation, so that a fault can strike
// within a large write, as a disk filling up does, whatever the stream's
// buffer. Returns a short count on failure, as a write to a real file does.
ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
    constexpr size_t kFaultPiece = 4096;
    int fd = static_cast<CookieFile*>(cookie)->fd;
    size_t done = 0;
    while (done < size) {
        if (done % kFaultPiece == 0 && InjectedFault()) return ssize_t(done);
        size_t end = (done / kFaultPiece + 1) * kFaultPiece;
        ssize_t n = write(fd, buf + done, (end < size ? end : size) - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ssize_t(done);
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t CookieRead(void* cookie, char* buf, size_t size) {
    return read(static_cast<CookieFile*>(cookie)->fd, buf, size);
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

// A write stream whose writes pass through the fault hook.
FILE* OpenCountedStream(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    auto* cookie = new (std::nothrow) CookieFile{fd};
    if (!cookie) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t io = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE* stream = fopencookie(cookie, "w+", io);
    if (!stream) {
        close(fd);
        delete cookie;
    }
    return stream;
}

bool SyncDirectoryOf(const char* path) {
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == dir) {
        dir[1] = 0;
    } else {
        *slash = 0;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    uint64_t t = Ticks(*fileTime);
    if (t >> 63) return FALSE;
    uint64_t days = t / kTicksPerDay;
    uint64_t inDay = t % kTicksPerDay;
    // Civil date from a day count (proleptic Gregorian), shifted to start in March.
    int64_t z = int64_t(days) + 584694;  // days from 0000-03-01 to 1601-01-01
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    st->wYear = WORD(year);
    st->wMonth = WORD(month);
    st->wDay = WORD(day);
    st->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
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

HANDLE CreateFileA(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    PosixPath p(path);
    if (!p.ok() || disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
    int fd = open(p.c_str(), ((access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && errno == EISDIR && (flags & FILE_FLAG_BACKUP_SEMANTICS))
        fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)fd;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // There is no settable creation time here; it is ignored.
    struct timespec times[2];
    times[0] = lastAccess ? ToTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? ToTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
    return futimens(int(intptr_t(file)), times) == 0;
}

BOOL CloseHandle(HANDLE handle) { return close(int(intptr_t(handle))) == 0; }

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
    if (!p.ok() || stat(p.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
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
    if (!f.ok() || !t.ok() || InjectedFault()) return FALSE;
    if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno != EINVAL && errno != ENOSYS) return FALSE;
    // The file system cannot refuse to replace; a hard link can.
    if (link(f.c_str(), t.c_str()) != 0) return FALSE;
    unlink(f.c_str());
    return TRUE;
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileA(from, to);
    PosixPath f(from), t(to);
    if (!f.ok() || !t.ok() || InjectedFault()) return FALSE;
    struct stat st;
    if (lstat(t.c_str(), &st) == 0) {
        // As on Windows: a directory or a read-only file is not replaced.
        if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
            errno = EACCES;
            return FALSE;
        }
    }
    if (rename(f.c_str(), t.c_str()) != 0) return FALSE;
    if (flags & MOVEFILE_WRITE_THROUGH) SyncDirectoryOf(t.c_str());
    return TRUE;
}

FILE* OpenStream(const char* path, const char* mode) {
    PosixPath p(path);
    if (!p.ok()) return nullptr;
    bool write = mode[0] == 'w';
    bool exclusive = strchr(mode, 'x') != nullptr;
    // As on Windows, a read-only file is not opened for writing, whoever runs us.
    struct stat st;
    if (write && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return nullptr;
    }
    if (write && g_countdown.load() > 0)
        return OpenCountedStream(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0));
    return fopen(p.c_str(), write ? (exclusive ? "wbxe" : "wbe") : "rbe");
}

bool SyncStream(FILE* stream) {
    if (fflush(stream) != 0) return false;
    if (InjectedFault()) return false;
    int fd = fileno(stream);
    return fd < 0 || fsync(fd) == 0;
}

void SetWriteFaultCountdown(long n) {
    g_counted.store(0);
    g_countdown.store(n);
}

long WriteOperationsCounted() { return g_counted.load(); }

#endif
