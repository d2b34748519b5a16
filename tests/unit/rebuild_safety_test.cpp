// Rebuilding an archive safely among other users of the disk: who may read
// it, links to it, other rebuilds of it at the same time, an archive named
// among its own sources, and paths that are not what a rebuild can use.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "modify/modify.h"
#include "tests/support/archive_reader.h"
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

// The temporary file's mode, seen from inside the rebuild.
mode_t g_tempMode;
std::string g_tempPath;
int WatchTemp(char*, int) {
    struct stat st;
    if (stat(g_tempPath.c_str(), &st) == 0) g_tempMode = st.st_mode & 07777;
    return 1;
}

}  // namespace

TEST_F(Rebuilding, KeepsWhoMayReadTheArchive) {
    bool root = geteuid() == 0;
    for (bool deleting : {true, false}) {
        ASSERT_TRUE(fixture::WriteFile(path, TwoFiles()));
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
        }
        g_tempPath = path + "_";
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
        std::vector<std::string> expected = deleting ? std::vector<std::string>{"b"} : std::vector<std::string>{"c", "a", "b"};
        EXPECT_EQ(Paths(path), expected);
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
// are left out: no entry, no error.
TEST_F(Rebuilding, AnArchiveNeverSwallowsItself) {
    ASSERT_TRUE(fixture::WriteFile(dir / "real.txt", Bytes(5, 'r')));
    ASSERT_EQ(link(path.c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink(path.c_str(), (dir / "soft").c_str()), 0);
    std::string here = dir.path();
    EXPECT_EQ(Pack(path, {"a.pak", "hard", "soft", "a.pak_", "real.txt"}, &here), 0);
    EXPECT_EQ(Paths(path), (std::vector<std::string>{"real.txt", "a", "b"}));
    // A new archive: its temporary file is the one there is.
    std::string fresh = dir / "new.pak";
    EXPECT_EQ(Pack(fresh, {"new.pak_", "real.txt"}, &here), 0);
    EXPECT_EQ(Paths(fresh), std::vector<std::string>{"real.txt"});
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
