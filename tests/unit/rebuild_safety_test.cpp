// Rebuilding an archive safely among other users of the disk: who may read
// it, links to it, other rebuilds of it at the same time, an archive named
// among its own sources, and paths that are not what a rebuild can use.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "archive/format.h"
#include "modify/modify.h"
#include "tests/support/archive_reader.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using fixture::ReadArchiveBack;
using modtest::NameList;
using modtest::FolderNames;
using modtest::Read;

namespace {

// "a" and "b", stored.
Bytes TwoFiles() { return fixture::TwoStoredFiles("a", "aaaa", "b", "bb"); }

std::vector<std::string> Paths(const std::string& archive) {
    fixture::ReadBack r = ReadArchiveBack(Read(archive));
    EXPECT_EQ(r.error, "") << archive;
    return r.paths();
}

struct stat StatOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

class Rebuilding : public ::testing::Test {
protected:
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    std::string src = dir / "src";
    void SetUp() override {
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_TRUE(fixture::WriteFile(src + "/c", Bytes(3, 'c')));
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
    }
    int Delete(const std::string& archive, std::initializer_list<const char*> names) {
        return DeleteArchiveEntries(archive.c_str(), NameList(names).c_str());
    }
    int Pack(const std::string& archive, std::initializer_list<const char*> names, const std::string* from = nullptr) {
        return PackArchive(archive.c_str(), nullptr, (from ? *from : src).c_str(), NameList(names).c_str());
    }
};

// The mode of the rebuild's own file beside the archive, named or not, seen
// from inside the rebuild: a file this process holds open in the archive's
// folder, other than the archive.
mode_t g_tempMode;
std::string g_folder, g_archive;
int WatchTemp(char*, int) {
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = fds ? readdir(fds) : nullptr) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string file(target, size_t(n));
        if (file.compare(0, g_folder.size() + 1, g_folder + "/") != 0 || file == g_archive ||
            file.find('/', g_folder.size() + 1) != std::string::npos)
            continue;
        struct stat st;
        if (stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode)) g_tempMode = st.st_mode & 07777;
    }
    if (fds) closedir(fds);
    return 1;
}

}  // namespace

TEST_F(Rebuilding, KeepsWhoMayReadTheArchive) {
    bool root = geteuid() == 0;
    // With a file system's unnamed files and without.
    for (bool named : {false, true}) {
        SetUnnamedFilesRefused(named);
        for (bool deleting : {true, false}) {
            ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
            ASSERT_EQ(chmod(path.c_str(), 0640), 0);
            if (root) {
                ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
            }
            g_folder = dir.path();
            g_archive = path;
            g_tempMode = 0;
            ThreadCallbacks().narrow = WatchTemp;
            EXPECT_EQ(deleting ? Delete(path, {"a"}) : Pack(path, {"c"}), 0);
            ThreadCallbacks().narrow = nullptr;
            EXPECT_EQ(g_tempMode, mode_t(0600)) << "the temporary file is its owner's alone";
            struct stat st = StatOf(path);
            EXPECT_EQ(st.st_mode & 07777, mode_t(0640)) << deleting;
            if (root) {
                EXPECT_EQ(st.st_uid, uid_t(12345));
                EXPECT_EQ(st.st_gid, gid_t(23456));
            }
            std::vector<std::string> expected =
                deleting ? std::vector<std::string>{"b"} : std::vector<std::string>{"c", "a", "b"};
            EXPECT_EQ(Paths(path), expected);
        }
        SetUnnamedFilesRefused(false);
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src"}));
}

TEST_F(Rebuilding, ANewArchiveGetsTheUsualPermissions) {
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        unlink(path.c_str());
        mode_t before = umask(mask);
        int code = Pack(path, {"c"});
        umask(before);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(StatOf(path).st_mode & 07777, mode_t(0666 & ~mask)) << mask;
    }
}

TEST_F(Rebuilding, ThroughALinkTheFileItLeadsToIsReplaced) {
    testfs::TempDir elsewhere;
    std::string target = elsewhere / "real.pak";
    ASSERT_EQ(rename(path.c_str(), target.c_str()), 0);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(Delete(path, {"a"}), 0);
    EXPECT_EQ(Pack(path, {"c"}), 0);
    EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
    EXPECT_EQ(Paths(target), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(StatOf(target).st_mode & 07777, mode_t(0600));
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src"}));
    EXPECT_EQ(FolderNames(elsewhere.path()), std::vector<std::string>{"real.pak"});
}

// Named among the sources by any name, the archive and its temporary file
// are left out: no entry, no error. The temporary file has a name to give
// only where the file system makes no unnamed files.
TEST_F(Rebuilding, AnArchiveNeverSwallowsItself) {
    ASSERT_TRUE(fixture::WriteFile(dir / "real.txt", Bytes(5, 'r')));
    ASSERT_EQ(symlink(path.c_str(), (dir / "soft").c_str()), 0);
    std::string here = dir.path();
    std::string fresh = dir / "new.pak";
    for (bool named : {false, true}) {
        SetUnnamedFilesRefused(named);
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
        unlink((dir / "hard").c_str());
        ASSERT_EQ(link(path.c_str(), (dir / "hard").c_str()), 0);
        unlink(fresh.c_str());
        std::vector<std::string> names = {"a.pak", "hard", "soft", "real.txt"};
        if (named) names.push_back("a.pak_");
        EXPECT_EQ(PackArchive(path.c_str(), nullptr, here.c_str(), hostlib::NameList(names).c_str()), 0);
        EXPECT_EQ(Paths(path), (std::vector<std::string>{"real.txt", "a", "b"}));
        // A new archive: its temporary file is the one there is.
        EXPECT_EQ(Pack(fresh, named ? std::initializer_list<const char*>{"new.pak_", "real.txt"}
                                    : std::initializer_list<const char*>{"real.txt"},
                       &here),
                  0);
        EXPECT_EQ(Paths(fresh), std::vector<std::string>{"real.txt"});
        SetUnnamedFilesRefused(false);
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "hard", "new.pak", "real.txt", "soft", "src"}));
}

// "?" and "*" are characters of an archive's name, not a pattern.
TEST_F(Rebuilding, AnArchivePathIsTakenLiterally) {
    std::string similar = dir / "new1.pak", literal = dir / "new?.pak";
    ASSERT_TRUE(fixture::WriteFile(similar, TwoFiles()));
    EXPECT_EQ(Pack(literal, {"c"}), 0);
    EXPECT_EQ(Paths(literal), std::vector<std::string>{"c"});
    EXPECT_EQ(Read(similar), TwoFiles());
    EXPECT_EQ(Delete(dir / "new*.pak", {"a"}), E_BAD_ARCHIVE);
    EXPECT_EQ(Read(similar), TwoFiles());
}

TEST_F(Rebuilding, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder.pak").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "null.pak").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "socket").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    std::vector<std::string> before = FolderNames(dir.path());

    for (const char* name : {"fifo", "folder.pak", "null.pak", "socket"}) {
        std::string archive = dir / name;
        EXPECT_EQ(modtest::Bounded([&] { return Delete(archive, {"a"}); }), E_BAD_ARCHIVE) << name;
        EXPECT_EQ(modtest::Bounded([&] { return Pack(archive, {"c"}); }), E_BAD_ARCHIVE) << name;
    }
    // A FIFO among the sources: nothing is written, to a new archive or an old one.
    EXPECT_EQ(modtest::Bounded([&] { return Pack(dir / "new.pak", {"c", "fifo"}); }), E_EOPEN);
    EXPECT_EQ(modtest::Bounded([&] { return Pack(path, {"c", "fifo"}); }), E_EOPEN);
    EXPECT_EQ(Read(path), TwoFiles());
    EXPECT_EQ(FolderNames(dir.path()), before);
    close(sock);
}

TEST_F(Rebuilding, LosingTheRaceForANewArchiveOverwritesNothing) {
    std::string fresh = dir / "new.pak";
    static std::string appearing;
    appearing = fresh;
    ThreadCallbacks().narrow = [](char*, int) {
        // Someone else creates the archive while this call packs.
        if (access(appearing.c_str(), F_OK) != 0) {
            EXPECT_TRUE(fixture::WriteFile(appearing, Bytes{'x'}));
        }
        return 1;
    };
    EXPECT_EQ(Pack(fresh, {"c"}), E_ECREATE);
    ThreadCallbacks().narrow = nullptr;
    EXPECT_EQ(Read(fresh), Bytes{'x'});
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "new.pak", "src"}));
}

namespace {

// Two rebuilds of one archive on two threads. The first stops inside its
// copy until told to go on; meanwhile the second starts and must wait.
struct Meeting {
    std::mutex m;
    std::condition_variable changed;
    bool firstInside = false, go = false;
    int waitingCalls = 0;
    int answerWhileWaiting = 1;
} g_meeting;

int Meet(char* name, int size) {
    std::unique_lock<std::mutex> lock(g_meeting.m);
    if (std::string(name) == "a.pak" && size == 0) {
        ++g_meeting.waitingCalls;
        g_meeting.changed.notify_all();
        return g_meeting.answerWhileWaiting;
    }
    if (std::string(name) == "b" && !g_meeting.firstInside) {
        g_meeting.firstInside = true;
        g_meeting.changed.notify_all();
        g_meeting.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_meeting.go; });
    }
    return 1;
}

}  // namespace

TEST_F(Rebuilding, OneRebuildWaitsForAnotherAndLosesNothing) {
    for (int answer : {1, 0}) {
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
        {
            std::lock_guard<std::mutex> lock(g_meeting.m);
            g_meeting.firstInside = g_meeting.go = false;
            g_meeting.waitingCalls = 0;
            g_meeting.answerWhileWaiting = answer;
        }
        // Callbacks belong to the thread that sets them.
        int first = -1, second = -1;
        std::thread deleting([&] {
            ThreadCallbacks().narrow = Meet;
            first = Delete(path, {"a"});
        });
        {
            std::unique_lock<std::mutex> lock(g_meeting.m);
            ASSERT_TRUE(g_meeting.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_meeting.firstInside; }));
        }
        std::thread packing([&] {
            ThreadCallbacks().narrow = Meet;
            second = Pack(path, {"c"});
        });
        {
            // It waits, and tells so, while the first holds the archive.
            std::unique_lock<std::mutex> lock(g_meeting.m);
            EXPECT_TRUE(g_meeting.changed.wait_for(lock, std::chrono::seconds(3),
                                                   [&] { return g_meeting.waitingCalls >= (answer ? 2 : 1); }));
            g_meeting.go = true;
            g_meeting.changed.notify_all();
        }
        deleting.join();
        packing.join();
        EXPECT_EQ(first, 0);
        if (answer) {
            EXPECT_EQ(second, 0);
            EXPECT_EQ(Paths(path), (std::vector<std::string>{"c", "b"})) << "both changes are there";
        } else {
            EXPECT_EQ(second, E_EABORTED) << "cancelled while it waited";
            EXPECT_EQ(Paths(path), std::vector<std::string>{"b"});
        }
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src"}));
    }
}

namespace {

// An archive large enough that a change of it takes a while: eight entries
// of two pieces each.
Bytes Large() {
    fixture::Archive a;
    auto& root = a.directory.Root("", 8);
    for (int i = 0; i < 8; ++i) {
        Bytes data = fixture::Noise(2 * CHUNK_SIZE, uint32_t(i + 1));
        root.File("l" + std::to_string(i), a.AddData(data), uint32_t(data.size()), uint32_t(data.size()), 0);
    }
    return a.Build();
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Beside the archive, under its name and a run of "_", the next change
// removes what a killed change left (nothing yet, or an archive not
// finished) and nothing else: a finished archive (a replacement kept after a
// failure), other contents, another owner's file, one with other names, a
// link, a folder, a pipe (never opened) and other namings stay. So too
// beside a new archive.
TEST_F(Rebuilding, TheNextChangeRemovesWhatAKilledOneLeftAndNothingElse) {
    Bytes large = Large();
    Bytes unfinished(large.begin(), large.begin() + large.size() / 2);
    testfs::TempDir elsewhere;
    ASSERT_TRUE(fixture::WriteFile(elsewhere / "unfinished", unfinished));
    bool root = geteuid() == 0;
    for (bool existing : {true, false}) {
        std::string archive = existing ? path : dir / "new.pak";
        struct Case {
            std::string name;
            std::function<void(const std::string&)> make;
            bool removed;
        };
        auto put = [](const Bytes& b) { return [b](const std::string& p) { ASSERT_TRUE(fixture::WriteFile(p, b)); }; };
        std::vector<Case> cases = {
            {"_", put({}), true},
            {"__", put(unfinished), true},
            {"___", put(large), false},
            {"____", put(Bytes(100, 'x')), false},
            {"_____",
             [&](const std::string& p) {
                 put(unfinished)(p);
                 ASSERT_EQ(link(p.c_str(), (elsewhere / "twin").c_str()), 0);
             },
             false},
            {"______", [&](const std::string& p) { ASSERT_EQ(symlink((elsewhere / "unfinished").c_str(), p.c_str()), 0); }, false},
            {"_______", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, false},
            {"_________", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false},
            {"_x", put(unfinished), false},
        };
        if (root) {
            cases.push_back({"________",
                             [&](const std::string& p) {
                                 put(unfinished)(p);
                                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
                             },
                             false});
        }
        for (auto& c : cases) c.make(archive + c.name);
        if (existing) {
            ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
            EXPECT_EQ(Delete(path, {"none"}), 0);
        } else {
            EXPECT_EQ(Pack(archive, {"c"}), 0);
        }
        for (auto& c : cases) EXPECT_EQ(Exists(archive + c.name), !c.removed) << existing << " " << c.name;
        EXPECT_EQ(Read(elsewhere / "unfinished"), unfinished);
        for (auto& c : cases) {
            std::string p = archive + c.name;
            if (rmdir(p.c_str()) != 0) unlink(p.c_str());
        }
        unlink((elsewhere / "twin").c_str());
    }
}

namespace {
int g_inside[2], g_go[2];
}  // namespace

// Another process writes a new archive at the same path, on a file system
// without unnamed files, and waits in the middle: a change of the path
// meanwhile leaves that process's file alone. Once the process is killed, the
// next change removes it.
TEST_F(Rebuilding, AFileALiveProcessWritesStays) {
    std::string fresh = dir / "new.pak";
    ASSERT_EQ(pipe(g_inside), 0);
    ASSERT_EQ(pipe(g_go), 0);
    modtest::Workers one(1);
    SetUnnamedFilesRefused(true);
    pid_t child = fork();
    if (child == 0) {
        ThreadCallbacks().narrow = [](char*, int) {
            char byte = 1;
            if (write(g_inside[1], &byte, 1) != 1 || read(g_go[0], &byte, 1) != 1) _exit(100);
            return 1;
        };
        _exit(Pack(fresh, {"c"}));
    }
    SetUnnamedFilesRefused(false);
    char byte;
    ASSERT_EQ(read(g_inside[0], &byte, 1), 1);
    ASSERT_TRUE(Exists(fresh + "_"));
    EXPECT_EQ(Pack(fresh, {"c"}), 0);
    EXPECT_TRUE(Exists(fresh + "_")) << "the live process's file";
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(Exists(fresh + "_"));
    EXPECT_EQ(Delete(fresh, {"none"}), 0);
    EXPECT_FALSE(Exists(fresh + "_"));
    EXPECT_EQ(Paths(fresh), std::vector<std::string>{"c"});
    for (int fd : {g_inside[0], g_inside[1], g_go[0], g_go[1]}) close(fd);
}

// Killed at any moment, a change leaves nothing beside the archive where the
// file system has unnamed files, but in the instant between naming the
// finished file and putting it in place. Where it has none, what it left
// unfinished goes with the next change. A file killed once finished (in its
// last sync or just after) is a whole archive, and stays, as one kept after a
// failed replacement does. Deleting, adding, and making a new archive.
TEST_F(Rebuilding, AKilledChangeLeavesNothingThatOutlastsTheNext) {
    Bytes large = Large();
    ASSERT_TRUE(fixture::WriteFile(src + "/big", fixture::Noise(8 * CHUNK_SIZE, 7)));
    modtest::Workers one(1);
    int finishedLeft = 0;
    enum Op { Deleting, Adding, Making };
    for (bool named : {false, true}) {
        for (Op op : {Deleting, Adding, Making}) {
            auto setup = [&] {
                for (const std::string& name : FolderNames(dir.path()))
                    if (name != "src") unlink((dir / name).c_str());
                if (op != Making) {
                    ASSERT_TRUE(fixture::WriteFile(path, large));
                }
            };
            auto change = [&] { return op == Deleting ? Delete(path, {"l3"}) : Pack(path, {"big"}); };
            SetUnnamedFilesRefused(named);
            modtest::SweepKills(setup, change, 3, [&](int n) {
                std::vector<std::string> expected = {"a.pak", "src"};
                if (op == Making && !Exists(path)) expected = {"src"};
                // Only a kill after a delay can land between naming and placing.
                if (!named && n != 0) {
                    EXPECT_EQ(FolderNames(dir.path()), expected) << op << " killed at call " << n;
                    return;
                }
                if (named) {
                    EXPECT_EQ(Exists(path) ? Delete(path, {"none"}) : Pack(path, {"c"}), 0);
                }
                for (const std::string& name : FolderNames(dir.path())) {
                    if (name == "a.pak" || name == "src") continue;
                    Bytes left = Read(dir / name);
                    fixture::ReadBack r = ReadArchiveBack(left);
                    EXPECT_TRUE(r.error.empty() && r.archiveEnd == left.size()) << op << " killed at call " << n << ": " << name;
                    finishedLeft++;
                }
            });
            SetUnnamedFilesRefused(false);
        }
    }
    RecordProperty("finished_files_left_without_unnamed_files", finishedLeft);
}

namespace {
std::string g_swapFrom, g_swapTo;
}  // namespace

// A replacement that fails: with the archive still at its path as it was,
// the new file goes; with another file there by then (another program moved
// one over the archive meanwhile), the new file may be the only complete
// copy of the archive, and stays beside it, whatever changes come later.
TEST_F(Rebuilding, AFailedReplacementKeepsTheOnlyCopy) {
    ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
    // The last write-side operation is the rename that puts the file in place.
    SetWriteFaultCountdown(LONG_MAX);
    ASSERT_EQ(Delete(path, {"a"}), 0);
    long renaming = WriteOperationsCounted();
    SetWriteFaultCountdown(0);
    for (bool swapped : {false, true}) {
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
        ASSERT_TRUE(fixture::WriteFile(dir / "other", Bytes{'o'}));
        g_swapFrom = dir / "other";
        g_swapTo = path;
        if (swapped) {
            ThreadCallbacks().narrow = [](char*, int) {
                rename(g_swapFrom.c_str(), g_swapTo.c_str());
                return 1;
            };
        }
        SetWriteFaultCountdown(renaming);
        EXPECT_EQ(Delete(path, {"a"}), E_EWRITE);
        SetWriteFaultCountdown(0);
        ThreadCallbacks().narrow = nullptr;
        if (!swapped) {
            EXPECT_EQ(Read(path), TwoFiles());
            EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "other", "src"}));
            continue;
        }
        EXPECT_EQ(Read(path), Bytes{'o'});
        EXPECT_EQ(Paths(path + "_"), std::vector<std::string>{"b"});
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
        EXPECT_EQ(Delete(path, {"b"}), 0);
        EXPECT_EQ(Paths(path + "_"), std::vector<std::string>{"b"});
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "a.pak_", "src"}));
    }
}
