// The system services of os.h on POSIX systems.
#ifndef _WIN32

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/os.h"

namespace os {

const char* const kPluginName = "pak.wcx";

std::string ExecutableDir() {
    std::string path(4096, '\0');
    // readlink returns a byte count and writes no terminating NUL, so the string is cut to n; on
    // failure "./" keeps the trailing separator the header promises.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "./";
    path.resize(size_t(n));
    // Cutting just after the last '/' keeps that slash: "/usr/bin/pak" gives "/usr/bin/".
    return path.substr(0, path.rfind('/') + 1);
}

std::string CurrentDir() {
    std::string path(4096, '\0');
    // getcwd fails when the path does not fit the 4096 bytes, among other cases, and then "."
    // comes back without a trailing separator.
    if (!getcwd(path.data(), path.size())) return ".";
    // getcwd wrote a NUL-terminated string, so the buffer is trimmed at that NUL.
    path.resize(strlen(path.c_str()));
    return path;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

namespace {
Version VersionOfStat(const struct stat& st) {
    Version v;
    v.exists = true;
    // The device and inode pair is what makes two paths one file.
    v.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    v.size = uint64_t(st.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    v.written = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return v;
}

Info Describe(const struct stat& st) {
    Info info;
    info.version = VersionOfStat(st);
    info.kind = S_ISREG(st.st_mode)   ? Kind::File
                : S_ISDIR(st.st_mode) ? Kind::Dir
                : S_ISLNK(st.st_mode) ? Kind::Link
                                      : Kind::Other;
    // Only a regular file gets a size here, though version.size still holds st_size for any kind.
    info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    return info;
}
}  // namespace

Info Probe(const std::string& path, bool follow) {
    struct stat st;
    // A failed stat or lstat (missing path, no permission) gives the default Info: kind None,
    // version.exists false.
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return {};
    return Describe(st);
}

bool ReadDir(const std::string& path, std::vector<DirItem>* items) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    // Cleared only once opendir has worked, so on false the caller's vector is untouched.
    items->clear();
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link show as Link; an item whose fstatat fails, such as one
        // removed since readdir, is left out and the listing still succeeds.
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Info info = Describe(st);
        // Asked here, by the name in the folder, the system does not walk the path again.
        if (info.kind == Kind::File) info.mayRead = faccessat(dirfd(dir), d->d_name, R_OK, AT_EACCESS) == 0;
        items->push_back({name, info});
    }
    closedir(dir);
    return true;
}

bool Identify(const std::string& path, FileId* id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

Version VersionOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? VersionOfStat(st) : Version();
}

bool MayRead(const std::string& path, bool folder) {
    // AT_EACCESS asks for the effective ids. A folder needs search permission as well as read
    // permission before its items can be listed and reached.
    return faccessat(AT_FDCWD, path.c_str(), folder ? R_OK | X_OK : R_OK, AT_EACCESS) == 0;
}

bool OpensForReading(const std::string& path, std::string* why) {
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; fstat then checks what was actually opened.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT ? "gone since pak looked" : strerror(errno);
        return false;
    }
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) *why = "no longer a regular file";
    return regular;
}

// 0777 is the mode before the umask.
bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool CreateEmptyFile(const std::string& path) {
    // O_EXCL fails when anything already exists under the name, a symbolic link included; success
    // needs both open and close.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && close(fd) == 0;
}

void PrepareOutput() {}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalWidth(FILE* stream) {
    struct winsize ws;
    // The ioctl fails on a pipe or a file, and a reported width of 0 also falls back to 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void CatchSignals(void (*handler)(int)) {
    struct sigaction sa = {};
    // sa_flags stays 0: the handler stays installed after each signal, and without SA_RESTART a
    // slow system call that is interrupted may fail with EINTR.
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

int UsableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    // Counting the affinity mask means a process held to 2 CPUs gets 2; elsewhere, or if the call
    // fails, the online count is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

void KeepSignalsFromThisThread() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    // The mask applies to the calling thread, and threads it creates afterwards inherit it; the
    // kernel sends process-wide signals to a thread that does not block them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalSafeSay(const char* text) {
    // write is async-signal-safe, where stdio is not; a short or failed write is ignored.
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

}  // namespace os

#endif
