#include "tests/abi/host.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace abi {

Plugin wcx;

namespace {

#if defined(_WIN32)
void* Symbol(HMODULE module, const char* name) { return (void*)GetProcAddress(module, name); }
#else
void* Symbol(void* module, const char* name) { return dlsym(module, name); }
#endif

template <class T>
bool Bind(T& fn, void* module, const char* name) {
#if defined(_WIN32)
    fn = reinterpret_cast<T>(Symbol(static_cast<HMODULE>(module), name));
#else
    fn = reinterpret_cast<T>(Symbol(module, name));
#endif
    if (!fn) fprintf(stderr, "missing export %s\n", name);
    return fn != nullptr;
}

}  // namespace

bool LoadPlugin(const char* path) {
#if defined(_WIN32)
    void* module = (void*)LoadLibraryA(path);
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) fprintf(stderr, "%s\n", dlerror());
#endif
    if (!module) return false;
    bool ok = Bind(wcx.OpenArchive, module, "OpenArchive");
    ok &= Bind(wcx.ReadHeader, module, "ReadHeader");
    ok &= Bind(wcx.ProcessFile, module, "ProcessFile");
    ok &= Bind(wcx.CloseArchive, module, "CloseArchive");
    ok &= Bind(wcx.PackFiles, module, "PackFiles");
    ok &= Bind(wcx.DeleteFiles, module, "DeleteFiles");
    ok &= Bind(wcx.GetPackerCaps, module, "GetPackerCaps");
    ok &= Bind(wcx.SetChangeVolProc, module, "SetChangeVolProc");
    ok &= Bind(wcx.SetProcessDataProc, module, "SetProcessDataProc");
    ok &= Bind(wcx.CanYouHandleThisFile, module, "CanYouHandleThisFile");
    return ok;
}

#if defined(_WIN32)
const char kSep = '\\';
#else
const char kSep = '/';
#endif

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a.back() == kSep ? a + b : a + kSep + b;
}

#if defined(_WIN32)

namespace {
uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME FromTicks(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }
}  // namespace

TempDir::TempDir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    static unsigned counter = 0;
    for (;;) {
        char name[64];
        snprintf(name, sizeof name, "pakabi-%lu-%u", (unsigned long)GetCurrentProcessId(), counter++);
        path_ = Join(base, name);
        if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
}

bool MakeDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsDir(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(Join(path, "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (strcmp(data.cFileName, ".") && strcmp(data.cFileName, "..")) names.push_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::string& path) {
    if (IsDir(path)) {
        for (const std::string& name : ListDir(path)) RemoveTree(Join(path, name));
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryA(path.c_str());
    } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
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
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME c, a, w;
    bool ok = GetFileTime(h, &c, &a, &w) != 0;
    CloseHandle(h);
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
    return uint64_t(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000ll);
}
struct timespec FromTicks(uint64_t t) {
    int64_t u = int64_t(t) - 116444736000000000ll;
    struct timespec ts;
    ts.tv_sec = time_t(u / 10000000);
    ts.tv_nsec = long(u % 10000000) * 100;
    return ts;
}
}  // namespace

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = Join(base && *base ? base : "/tmp", "pakabi-XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
bool IsDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::string& path) {
    if (IsDir(path)) {
        chmod(path.c_str(), 0755);
        for (const std::string& name : ListDir(path)) RemoveTree(Join(path, name));
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool GetTimes(const std::string& path, FileTimes* times) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    times->creation = Ticks(st.st_mtim);
    times->lastAccess = Ticks(st.st_atim);
    times->lastWrite = Ticks(st.st_mtim);
    return true;
}

bool SetTimes(const std::string& path, const FileTimes& times) {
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

TempDir::~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
}

std::string NameList(std::initializer_list<const char*> names) {
    std::string list;
    for (const char* name : names) list.append(name).push_back('\0');
    list.push_back('\0');
    return list;
}

WcxHandle Open(const std::string& archive, int* openResult) {
    std::vector<char> name(archive.begin(), archive.end());
    name.push_back(0);
    tOpenArchiveData open = {};
    open.ArcName = name.data();
    open.OpenResult = -1;
    WcxHandle h = wcx.OpenArchive(&open);
    if (openResult) *openResult = open.OpenResult;
    return h;
}

std::vector<Listed> ListArchive(const std::string& archive, int* openResult, int* endCode) {
    std::vector<Listed> out;
    int result = 0;
    WcxHandle h = Open(archive, &result);
    if (openResult) *openResult = h ? 0 : result;
    if (!h) return out;
    tHeaderData header;
    for (;;) {
        memset(&header, 0, sizeof header);
        int code = wcx.ReadHeader(h, &header);
        if (endCode) *endCode = code;
        if (code != 0) break;
        out.push_back({header.FileName, header.PackSize, header.UnpSize, header.FileTime, header.FileAttr});
        wcx.ProcessFile(h, PK_SKIP, nullptr, nullptr);
    }
    wcx.CloseArchive(h);
    return out;
}

}  // namespace abi
