// The system services of os.h on POSIX systems.
#ifndef _WIN32

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cli/os.h"

namespace os {

const char kSep = '/';
const char* const kPluginName = "pak.wcx";

void* OpenLibrary(const std::string& path, std::string* error) {
    // A bare name would make dlopen search the system's library path.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = dlerror();
    return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string ExecutableDir() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "./";
    path.resize(size_t(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string CurrentDir() {
    std::string path(4096, '\0');
    if (!getcwd(path.data(), path.size())) return ".";
    path.resize(strlen(path.c_str()));
    return path;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

namespace {
Info Describe(const struct stat& st) {
    Info info;
    info.kind = S_ISREG(st.st_mode)   ? Kind::File
                : S_ISDIR(st.st_mode) ? Kind::Dir
                : S_ISLNK(st.st_mode) ? Kind::Link
                                      : Kind::Other;
    info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    return info;
}
}  // namespace

Info Probe(const std::string& path, bool follow) {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return {};
    return Describe(st);
}

bool ReadDir(const std::string& path, std::vector<DirItem>* items) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    items->clear();
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        items->push_back({name, Describe(st)});
    }
    closedir(dir);
    return true;
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }
bool RemoveDir(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool MakeScratchDir(std::string* path) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pak-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    *path = pattern;
    return true;
}

namespace {
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}
}  // namespace

bool SetFolderTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return false;
    int64_t seconds = DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                      second - local.tm_gmtoff;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalWidth(FILE* stream) {
    struct winsize ws;
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace os

#endif
