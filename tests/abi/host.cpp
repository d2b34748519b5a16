/*
 * Implements the host helpers: the single export table every test drives, the platform file
 * operations behind the shared declarations, and thin wrappers that hand that table to the host
 * library. The runner fills the table before any test runs, and every wrapper reads it. Times
 * cross these helpers as FILETIME ticks, 100 ns units counted from 1601 UTC, on both platforms.
 */
#include "tests/abi/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace abi {

WcxExports wcx;

#if defined(_WIN32)

namespace {
// Joins the two 32-bit halves into one count; FromTicks splits it back, low half first as FILETIME
// orders them.
uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME FromTicks(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }
}  // namespace

bool MakeDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsDir(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return SetFileAttributesA(path.c_str(), a) != 0;
}

bool IsReadOnly(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool GetTimes(const std::string& path, FileTimes* times) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well as a file, and the wide sharing lets
    // it open while another handle writes.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME c, a, w;
    bool ok = GetFileTime(h, &c, &a, &w) != 0;
    CloseHandle(h);
    // The outputs are filled even when GetFileTime failed; only the return value says whether they
    // mean anything.
    times->creation = Ticks(c);
    times->lastAccess = Ticks(a);
    times->lastWrite = Ticks(w);
    return ok;
}

bool SetTimes(const std::string& path, const FileTimes& times) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME c = FromTicks(times.creation), a = FromTicks(times.lastAccess), w = FromTicks(times.lastWrite);
    bool ok = SetFileTime(h, &c, &a, &w) != 0;
    CloseHandle(h);
    return ok;
}

bool DeleteFileAt(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

#else

namespace {
uint64_t Ticks(const struct timespec& ts) {
    // Seconds become ticks, nanoseconds are divided down to ticks, then the ticks from 1601 to
    // 1970 are added: Unix second 0 with 150 ns gives 116444736000000001.
    return uint64_t(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000ll);
}
struct timespec FromTicks(uint64_t t) {
    // The inverse: 116444736000000015 gives 0 seconds and 1500 ns.
    int64_t u = int64_t(t) - 116444736000000000ll;
    struct timespec ts;
    ts.tv_sec = time_t(u / 10000000);
    ts.tv_nsec = long(u % 10000000) * 100;
    return ts;
}
}  // namespace

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
// lstat does not follow links, so a dangling link still exists here, and a link to a folder is not
// a folder to IsDir.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
bool IsDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // Only the permission bits are kept. Setting read-only clears all three write bits; clearing
    // it restores the owner's alone, so 0666 becomes 0444 and then 0644.
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat st;
    // Read-only means no write bit for anyone; stat follows links, so a link reports its target.
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool GetTimes(const std::string& path, FileTimes* times) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // stat gives no creation time, so creation reports the modification time.
    times->creation = Ticks(st.st_mtim);
    times->lastAccess = Ticks(st.st_atim);
    times->lastWrite = Ticks(st.st_mtim);
    return true;
}

bool SetTimes(const std::string& path, const FileTimes& times) {
    // utimensat takes access then modification; times.creation is not used, and flag 0 follows
    // links.
    struct timespec ts[2] = {FromTicks(times.lastAccess), FromTicks(times.lastWrite)};
    return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

// The plugin's layer refuses to delete read-only files as Windows does; the
// tests ask the same of the platform.
bool DeleteFileAt(const std::string& path) {
    if (IsReadOnly(path)) return false;
    return unlink(path.c_str()) == 0;
}

#endif

fixture::Bytes Contents(const std::string& path) {
    fixture::Bytes b;
    fixture::ReadFile(path, &b);
    return b;
}

WcxHandle Open(const std::string& archive, int* openResult) {
    return hostlib::OpenArchiveAt(wcx, archive, PK_OM_LIST, openResult);
}

std::vector<Entry> ListArchive(const std::string& archive, int* openResult, int* endCode) {
    hostlib::Listing listing;
    int result = hostlib::ReadListing(wcx, archive, &listing);
    // endCode is written only after a successful open; otherwise the caller's value stays.
    if (openResult) *openResult = result;
    if (endCode && result == 0) *endCode = listing.end;
    return listing.entries;
}

std::vector<std::string> ListedNames(const std::string& archive) { return hostlib::ListedPaths(wcx, archive); }

int CanHandle(const std::string& file) { return hostlib::CanHandle(wcx, file); }

int Pack(const std::string& archive, const char* subPath, const std::string& src,
         std::initializer_list<const char*> names, int flags) {
    return hostlib::Pack(wcx, archive, subPath, src, NameList(names), flags);
}

int Delete(const std::string& archive, std::initializer_list<const char*> names) {
    return hostlib::Delete(wcx, archive, NameList(names));
}

}  // namespace abi
