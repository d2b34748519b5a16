// Destination on POSIX systems: every folder is opened from its parent's
// descriptor with O_NOFOLLOW, files are staged in a folder of mode 0700 and
// put in place with renameat.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <set>
#include <utility>

#include "cli/cli.h"
#include "cli/dest.h"
#include "cli/dest_common.h"
#include "cli/os.h"
#include "cli/text.h"

namespace {

const char kStaged[] = "entry";
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Identity = std::pair<dev_t, ino_t>;
Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The destination the user named is followed like any path they give.
bool MakeDirs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeDirs(path.substr(0, cut))) return false;
    return mkdir(path.c_str(), 0777) == 0 || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A local DOS time as a Unix time, with the machine's current offset, as the
// plugin converts the times of files.
time_t UnixTimeOf(const DosTime& t) {
    time_t now = time(nullptr);
    struct tm local;
    long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    using namespace std::chrono;
    // A day past the month's end counts on into the next month.
    sys_days date = year(t.year) / month(unsigned(t.month)) / 1;
    date += days(t.day - 1);
    return time_t(int64_t(date.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 + t.second - offset);
}

// /proc/self/fd/N names the very folder a descriptor holds, whatever is done
// to its path meanwhile.
bool HaveProcFd() {
    static const bool have = access("/proc/self/fd", X_OK) == 0;
    return have;
}

}  // namespace

struct Destination::Impl {
    struct Level {
        std::string name;
        int fd;
        dev_t dev;  // the file system it is on
    };
    struct Stage {
        int parentFd;  // where it was made, to remove it by name
        std::string name;
        int fd;
        Identity id;
    };

    std::string base;
    std::vector<Level> chain;  // the destination, then the folders entered
    std::deque<Stage> stages;  // elements stay where they are
    Stage* current = nullptr;  // holding the staged file
    int cwdFd = -1;            // without /proc: the folder to return to
    bool haveArchive = false;
    Identity archive;
    std::set<Identity> placed;

    ~Impl() { Clean(); }

    std::string Shown(size_t depth, const std::string& name = "") const {
        std::string path = base;
        for (size_t k = 1; k < depth && k < chain.size(); ++k) path = JoinPath(path, chain[k].name);
        return name.empty() ? path : JoinPath(path, name);
    }

    bool IsStage(const struct stat& st) const {
        for (const Stage& s : stages)
            if (s.id == IdentityOf(st)) return true;
        return false;
    }

    void CloseLast() {
        close(chain.back().fd);
        chain.pop_back();
    }

    bool OpenNext(const std::string& name, std::string* error) {
        int parent = chain.back().fd;
        std::string shown = Shown(chain.size(), name);
        int f = openat(parent, name.c_str(), kDirFlags);
        if (f < 0 && errno == ENOENT) {
            if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                *error = "cannot create the folder " + shown + ": " + strerror(errno);
                return false;
            }
            f = openat(parent, name.c_str(), kDirFlags);
        }
        if (f < 0) {
            int saved = errno;
            struct stat st;
            bool exists = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            *error = exists && S_ISLNK(st.st_mode)  ? shown + " is a symbolic link, not followed"
                     : exists && !S_ISDIR(st.st_mode) ? shown + " is in the way (not a folder)"
                                                      : "cannot open the folder " + shown + ": " + strerror(saved);
            return false;
        }
        struct stat st;
        if (fstat(f, &st) != 0 || IsStage(st)) {
            close(f);
            *error = shown + " is pak's staging folder";
            return false;
        }
        chain.push_back({name, f, st.st_dev});
        return true;
    }

    // A new folder of mode 0700 in parent. Another user could swap the name
    // between mkdirat and openat; the owner and mode of what opened tell.
    Stage* MakeStage(int parent, std::string* error) {
        static unsigned serial = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".pak-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" +
                               std::to_string(time(nullptr) % 100000);
            if (mkdirat(parent, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                *error = "cannot create a staging folder in " + Shown(chain.size()) + ": " + strerror(errno);
                return nullptr;
            }
            int fd = openat(parent, name.c_str(), kDirFlags);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
                int keep = parent == AT_FDCWD ? AT_FDCWD : fcntl(parent, F_DUPFD_CLOEXEC, 0);
                stages.push_back({keep, name, fd, IdentityOf(st)});
                return &stages.back();
            }
            if (fd >= 0) close(fd);
        }
        *error = "cannot create a private staging folder in " + Shown(chain.size());
        return nullptr;
    }

    // The staging folder on the file system of the folder entered, so that
    // one rename puts a file in place.
    Stage* StageFor(std::string* error) {
        if (chain.empty()) return &stages.front();  // --test
        for (Stage& s : stages)
            if (s.id.first == chain.back().dev) return &s;
        bool same = chain.front().dev == chain.back().dev;
        return MakeStage(same ? chain.front().fd : chain.back().fd, error);
    }

    void EndStaging() {
        if (cwdFd >= 0 && fchdir(cwdFd) == 0) {
            close(cwdFd);
            cwdFd = -1;
        }
        current = nullptr;
    }

    void Clean() {
        if (current) unlinkat(current->fd, kStaged, 0);
        EndStaging();
        for (Stage& s : stages) {
            unlinkat(s.fd, kStaged, 0);
            close(s.fd);
            // Only the folder made here: its name may have been given to another.
            struct stat st;
            if (fstatat(s.parentFd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(st) == s.id)
                unlinkat(s.parentFd, s.name.c_str(), AT_REMOVEDIR);
            if (s.parentFd != AT_FDCWD) close(s.parentFd);
        }
        stages.clear();
        for (Level& l : chain) close(l.fd);
        chain.clear();
    }
};

Destination::Destination() : impl_(new Impl) {}
Destination::~Destination() = default;

bool Destination::Open(const std::string& dir, const std::string& archive, std::string* error) {
    Impl& d = *impl_;
    d.base = dir;
    int fd = MakeDirs(dir) ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        *error = dir + ": cannot create or open the folder";
        return false;
    }
    d.chain.push_back({"", fd, st.st_dev});
    if ((d.haveArchive = stat(archive.c_str(), &st) == 0)) d.archive = IdentityOf(st);
    return true;
}

bool Destination::OpenScratch(std::string* error) {
    std::string path;
    int fd = hostlib::MakeScratchDir(&path, "pak-") ? open(path.c_str(), kDirFlags) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = "cannot create a scratch folder";
        return false;
    }
    impl_->stages.push_back({AT_FDCWD, path, fd, IdentityOf(st)});
    return true;
}

bool Destination::Enter(const std::vector<std::string>& parts, size_t count, std::string* error) {
    return EnterFolders(*impl_, parts, count, error);
}

bool Destination::Stage(std::string* destName, std::string* error) {
    Impl& d = *impl_;
    Impl::Stage* s = d.StageFor(error);
    if (!s) return false;
    d.current = s;  // empty: Place and Discard take the staged file away
    if (HaveProcFd()) {
        *destName = "/proc/self/fd/" + std::to_string(s->fd) + "/" + kStaged;
        return true;
    }
    // Else a name relative to the staging folder itself.
    d.cwdFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.cwdFd < 0 || fchdir(s->fd) != 0) {
        *error = std::string("cannot enter the staging folder: ") + strerror(errno);
        d.EndStaging();
        return false;
    }
    *destName = kStaged;
    return true;
}

bool Destination::Place(const std::string& name, std::string* error) {
    Impl& d = *impl_;
    auto shown = [&] { return d.Shown(d.chain.size(), name); };
    struct stat staged, old;
    if (!d.current || d.chain.empty() || fstatat(d.current->fd, kStaged, &staged, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(staged.st_mode)) {
        Discard();
        *error = "the plugin wrote no file";
        return false;
    }
    int folder = d.chain.back().fd;
    // Mostly nothing has the name yet: then one call puts the file there.
    // Else, or where the file system cannot tell, what is there is looked at.
    if (renameat2(d.current->fd, kStaged, folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            const char* why = KeepsItsPlace(S_ISDIR(old.st_mode), d.haveArchive && IdentityOf(old) == d.archive,
                                            d.placed.count(IdentityOf(old)),
                                            S_ISREG(old.st_mode) && (old.st_mode & 0222) == 0);
            if (why) {
                Discard();
                *error = shown() + " " + why + "; left as it was";
                return false;
            }
        }
        if (renameat(d.current->fd, kStaged, folder, name.c_str()) != 0) {
            int saved = errno;
            Discard();
            *error = "cannot put the file at " + shown() + ": " + strerror(saved);
            return false;
        }
    }
    d.placed.insert(IdentityOf(staged));
    d.EndStaging();
    return true;
}

void Destination::Discard() {
    Impl& d = *impl_;
    if (d.current) unlinkat(d.current->fd, kStaged, 0);
    d.EndStaging();
}

void Destination::SetFolderTime(const std::vector<std::string>& parts, const DosTime& t) {
    const Impl& d = *impl_;
    if (d.chain.empty()) return;
    int fd = d.chain.front().fd;
    for (const std::string& part : parts) {
        int next = openat(fd, part.c_str(), kDirFlags);
        if (fd != d.chain.front().fd) close(fd);
        if ((fd = next) < 0) return;
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {UnixTimeOf(t), 0}};
    futimens(fd, times);
    if (fd != d.chain.front().fd) close(fd);
}

void Destination::Close() { impl_->Clean(); }

#endif
