// Destination on POSIX systems: every folder is opened from its parent's
// descriptor with O_NOFOLLOW, files are staged in a folder of mode 0700 on
// the mount they land on and put in place with renameat.
#ifndef _WIN32

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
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

// Which mount a folder is on: a rename works only within one mount of one
// file system. A bind mount shares its device number with what it shows, so
// the mount's id tells; where the system gives none, anchor marks a folder
// that a rename showed to be a mount of its own.
struct Mount {
    dev_t dev;
    uint64_t id;  // 0 when unknown
    ino_t anchor;
    bool operator==(const Mount& o) const { return dev == o.dev && id == o.id && anchor == o.anchor; }
};

// The id of the mount that holds what fd is open on: statx where the kernel
// reports it (Linux 5.8 on), else /proc's description of the descriptor.
uint64_t MountIdOf(int fd) {
#ifdef STATX_MNT_ID
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
        // stx_mnt_id, which older C libraries leave among the padding
        uint64_t id;
        static_assert(sizeof sx >= 0x98, "struct statx holds stx_mnt_id at 0x90");
        memcpy(&id, reinterpret_cast<const char*>(&sx) + 0x90, sizeof id);
        return id;
    }
#endif
    std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return 0;
    char line[128];
    unsigned long long id = 0;
    while (fgets(line, sizeof line, f) && sscanf(line, "mnt_id: %llu", &id) != 1) {
    }
    fclose(f);
    return id;
}

Mount MountOf(int fd, const struct stat& st, const Mount* parent) {
    Mount m = {st.st_dev, MountIdOf(fd), 0};
    if (parent && parent->dev == m.dev && parent->id == m.id) m.anchor = parent->anchor;
    return m;
}

// Removes, from the folder parent, the staging folders that runs of pak
// killed before they could clean up left there; only what provably is one:
// pak's naming, a folder of this user that only they may enter, holding
// nothing but the staged file, no lock on it (a run holds one for its
// stage's life), and no process of that PID left (which also covers the
// moment between a run's mkdir and its lock). One with this process's PID
// is left by an earlier process of that PID unless it is one of ours.
template <class IsOurs>
void RemoveLeftStages(int parent, IsOurs isOurs) {
    int listFd = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) close(listFd);
        return;
    }
    while (const dirent* d = readdir(dir)) {
        pid_t pid = pid_t(StagePid(d->d_name));
        if (pid == 0) continue;
        int fd = openat(parent, d->d_name, kDirFlags);
        if (fd < 0) continue;
        struct stat st, now;
        bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!locked && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            (pid == getpid() ? !isOurs(st) : kill(pid, 0) != 0 && errno == ESRCH)) {
            unlinkat(fd, kStaged, 0);
            if (fstatat(parent, d->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(now) == IdentityOf(st))
                unlinkat(parent, d->d_name, AT_REMOVEDIR);  // only when nothing else is in it
        }
        close(fd);
    }
    closedir(dir);
}

// Copies the staged file of one staging folder into another, with its mode
// and times: when a rename showed that the first is on another mount.
bool CopyStaged(int fromDir, int toDir) {
    int in = openat(fromDir, kStaged, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        return false;
    }
    int out = openat(toDir, kStaged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::vector<char> buffer(1 << 17);
    bool ok = out >= 0;
    for (ssize_t n; ok && (n = read(in, buffer.data(), buffer.size())) != 0;) {
        ok = n > 0;
        for (ssize_t at = 0; ok && at < n;) {
            ssize_t w = write(out, buffer.data() + at, size_t(n - at));
            ok = w > 0;
            at += w;
        }
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0;
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    if (!ok && out >= 0) unlinkat(toDir, kStaged, 0);
    return ok;
}

}  // namespace

struct Destination::Impl {
    struct Level {
        std::string name;
        int fd;
        Mount mount;
        ino_t ino;
    };
    struct Stage {
        int parentFd;  // where it was made, to remove it by name
        std::string name;
        int fd;  // locked while the stage lives
        Identity id;
        Mount mount;
    };

    std::string base;
    std::vector<Level> chain;  // the destination, then the folders entered
    std::deque<Stage> stages;  // elements stay where they are
    Stage* current = nullptr;  // holding the staged file
    int cwdFd = -1;            // without /proc: the folder to return to
    bool haveArchive = false;
    Identity archive;
    std::shared_ptr<PlacedFiles<Identity>> placed = std::make_shared<PlacedFiles<Identity>>();

    ~Impl() { Clean(); }

    std::string Shown(size_t depth, const std::string& name = "") const {
        std::string path = base;
        for (size_t k = 1; k < depth && k < chain.size(); ++k) path = JoinPath(path, chain[k].name);
        return name.empty() ? path : JoinPath(path, name);
    }

    static bool IsStage(const struct stat& st) { return OwnStages<Identity>::Get().Has(IdentityOf(st)); }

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
        chain.push_back({name, f, MountOf(f, st, &chain.back().mount), st.st_ino});
        return true;
    }

    // A new folder of mode 0700 in the folder chain[level], locked while it
    // lives. Another user could swap the name between mkdirat and openat;
    // the owner and mode of what opened tell. *refused gets errno, or 0 when
    // no private folder could be made.
    Stage* MakeStage(size_t level, unsigned long* refused) {
        static unsigned serial = 0;
        OwnStages<Identity>& own = OwnStages<Identity>::Get();
        std::lock_guard<std::mutex> hold(own.lock);
        int parent = chain[level].fd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = StageName(getpid(), ++serial, time(nullptr) % 100000);
            if (mkdirat(parent, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                *refused = unsigned(errno);
                return nullptr;
            }
            int fd = openat(parent, name.c_str(), kDirFlags);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
                flock(fd, LOCK_EX | LOCK_NB);
                stages.push_back({fcntl(parent, F_DUPFD_CLOEXEC, 0), name, fd, IdentityOf(st), chain[level].mount});
                own.ids.insert(IdentityOf(st));
                RemoveLeftStages(parent, [&own](const struct stat& other) { return own.ids.count(IdentityOf(other)); });
                return &stages.back();
            }
            if (fd >= 0) close(fd);
        }
        *refused = 0;
        return nullptr;
    }

    std::string FolderShown(size_t level) const { return Shown(level + 1); }
    static std::string RefusalText(unsigned long code) { return strerror(int(code)); }

    // A rename across mounts failed: the folder entered is a mount of its
    // own, and the file goes through a staging folder made there.
    bool Restage(std::string* error) {
        Level& here = chain.back();
        if (here.mount.anchor == here.ino) return false;
        here.mount.anchor = here.ino;
        Stage* from = current;
        Stage* to = StageOnMount(*this, error);
        if (!to) return false;
        if (!CopyStaged(from->fd, to->fd)) {
            *error = "cannot copy the file to " + Shown(chain.size()) + ": " + strerror(errno);
            return false;
        }
        unlinkat(from->fd, kStaged, 0);
        current = to;
        return true;
    }

    void EndStaging() {
        if (cwdFd >= 0 && fchdir(cwdFd) == 0) {
            close(cwdFd);
            cwdFd = -1;
        }
        current = nullptr;
    }

    void RemoveStages() {
        if (current) unlinkat(current->fd, kStaged, 0);
        EndStaging();
        for (Stage& s : stages) {
            unlinkat(s.fd, kStaged, 0);
            OwnStages<Identity>::Get().RemoveAndForget(s.id, [&] {
                // Only the folder made here: its name may have been given to another.
                struct stat st;
                if (fstatat(s.parentFd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(st) == s.id)
                    unlinkat(s.parentFd, s.name.c_str(), AT_REMOVEDIR);
            });
            close(s.fd);
            if (s.parentFd != AT_FDCWD) close(s.parentFd);
        }
        stages.clear();
    }

    void Clean() {
        RemoveStages();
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
    d.chain.push_back({"", fd, MountOf(fd, st, nullptr), st.st_ino});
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
    impl_->stages.push_back({AT_FDCWD, path, fd, IdentityOf(st), {}});
    return true;
}

bool Destination::OpenBeside(const Destination& first, std::string* error) {
    const Impl& f = *first.impl_;
    if (f.chain.empty()) return OpenScratch(error);
    Impl& d = *impl_;
    const Impl::Level& top = f.chain.front();
    int fd = fcntl(top.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *error = f.base + ": cannot open the folder again: " + strerror(errno);
        return false;
    }
    d.base = f.base;
    d.chain.push_back({"", fd, top.mount, top.ino});
    d.haveArchive = f.haveArchive;
    d.archive = f.archive;
    d.placed = f.placed;
    return true;
}

bool Destination::SeveralAtOnce() { return HaveProcFd(); }

bool Destination::Enter(const std::vector<std::string>& parts, size_t count, std::string* error) {
    return EnterFolders(*impl_, parts, count, error);
}

bool Destination::Stage(std::string* destName, std::string* error) {
    Impl& d = *impl_;
    Impl::Stage* s = StageOnMount(d, error);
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
    std::lock_guard<std::mutex> hold(d.placed->lock);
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
    int renamed = renameat2(d.current->fd, kStaged, folder, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EXDEV) {
        std::string why;
        if (!d.Restage(&why) || fstatat(d.current->fd, kStaged, &staged, AT_SYMLINK_NOFOLLOW) != 0) {
            Discard();
            *error = why.empty() ? "cannot put the file at " + shown() + ": " + strerror(EXDEV) : why;
            return false;
        }
        renamed = renameat2(d.current->fd, kStaged, folder, name.c_str(), RENAME_NOREPLACE);
    }
    if (renamed != 0) {
        if (fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            const char* why = KeepsItsPlace(S_ISDIR(old.st_mode), d.haveArchive && IdentityOf(old) == d.archive,
                                            d.placed->files.count(IdentityOf(old)),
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
    d.placed->files.insert(IdentityOf(staged));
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

void Destination::RemoveStages() { impl_->RemoveStages(); }

void Destination::Close() { impl_->Clean(); }

#endif
