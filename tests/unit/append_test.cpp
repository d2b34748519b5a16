// Changes written in place: data and directory past the committed end, then
// one 16-byte commit. Whatever fails or is killed, readers find the old
// archive or the new one, and nothing below the old end changes but those
// 16 bytes; handles opened before go on reading what they saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "modify/modify.h"
#include "plugin/handle.h"
#include "tests/support/archive_reader.h"
#include "tests/support/fault_injection.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using fixture::ReadArchiveBack;
using modtest::FolderNames;
using modtest::NameList;
using modtest::Read;

namespace {

// Every change appends, whatever the archive's size.
const ChangeRules kAlwaysAppend = [] {
    ChangeRules r;
    r.smallArchive = 0;
    return r;
}();

// What readers find: each entry's path and stored bytes, in order of path.
using Contents = std::vector<std::pair<std::string, Bytes>>;
Contents ContentsOf(const Bytes& archive) {
    // Past its end lies what no reader reads: a change's bytes never committed.
    uint64_t end = ReadArchiveBack(archive).archiveEnd;
    fixture::ReadBack r = ReadArchiveBack(Bytes(archive.begin(), archive.begin() + long(std::min<uint64_t>(end, archive.size()))));
    EXPECT_EQ(r.error, "");
    Contents out;
    for (const auto& e : r.entries) out.emplace_back(e.path, e.data);
    std::sort(out.begin(), out.end());
    return out;
}

// Where an archive's header says it ends.
uint64_t EndOf(const Bytes& archive) { return ReadArchiveBack(archive).archiveEnd; }

// The old file's first end bytes, but the commit's 16, are where they were.
bool OnlyCommitChanged(const Bytes& old, const Bytes& now) {
    size_t end = size_t(EndOf(old));
    if (now.size() < end) return false;
    for (size_t i = 0; i < end; ++i)
        if ((i < 32 || i >= 48) && old[i] != now[i]) return false;
    return true;
}

class Appending : public ::testing::Test {
protected:
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    std::string src = dir / "src";
    Bytes original;
    void SetUp() override {
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_TRUE(fixture::WriteFile(src + "/one", fixture::Text(300000)));
        ASSERT_TRUE(fixture::WriteFile(src + "/two", fixture::Noise(70000, 3)));
        ASSERT_TRUE(fixture::WriteFile(src + "/new", fixture::Text(5000)));
        ASSERT_EQ(Pack({"one", "two"}), 0);
        original = Read(path);
    }
    ino_t resetInode = 0;  // the file Reset wrote
    void Reset() {
        ASSERT_TRUE(fixture::WriteFile(path, original));
        resetInode = Inode();
    }
    int Pack(std::initializer_list<const char*> names, const ChangeRules& rules = kAlwaysAppend) {
        return PackArchive(path.c_str(), nullptr, src.c_str(), NameList(names).c_str(), nullptr, rules);
    }
    int Delete(std::initializer_list<const char*> names, const ChangeRules& rules = kAlwaysAppend) {
        return DeleteArchiveEntries(path.c_str(), NameList(names).c_str(), rules);
    }
    ino_t Inode() {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

}  // namespace

TEST_F(Appending, AddsAndDeletesInPlaceWritingOnlyPastTheEndAndTheCommit) {
    ASSERT_EQ(link(path.c_str(), (dir / "twin").c_str()), 0);
    ASSERT_EQ(symlink(path.c_str(), (dir / "via").c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    }
    ino_t inode = Inode();
    ASSERT_EQ(PackArchive((dir / "via").c_str(), nullptr, src.c_str(), NameList({"new"}).c_str(), nullptr,
                          kAlwaysAppend),
              0);
    Bytes added = Read(path);
    EXPECT_TRUE(OnlyCommitChanged(original, added));
    EXPECT_EQ(added.size(), EndOf(added));
    Contents expected = ContentsOf(original);
    expected.emplace_back("new", ReadArchiveBack(added).entries[0].data);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ContentsOf(added), expected);

    ASSERT_EQ(Delete({"one"}), 0);
    Bytes deleted = Read(path);
    EXPECT_TRUE(OnlyCommitChanged(added, deleted));
    expected.erase(std::remove_if(expected.begin(), expected.end(), [](auto& e) { return e.first == "one"; }),
                   expected.end());
    EXPECT_EQ(ContentsOf(deleted), expected);
    // The same file all along: its links, mode and the link to it are kept.
    EXPECT_EQ(Inode(), inode);
    EXPECT_EQ(Read(dir / "twin"), deleted);
    struct stat st;
    ASSERT_EQ(lstat((dir / "via").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    if (root) {
        EXPECT_EQ(st.st_uid, uid_t(12345));
        EXPECT_EQ(st.st_gid, gid_t(23456));
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src", "twin", "via"}));
}

TEST_F(Appending, HandlesOpenBeforeGoOnReadingWhatTheySaw) {
    int code = 0;
    ArchiveHandle* before = OpenArchiveFile(path.c_str(), &code);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(Delete({"one"}), 0);
    ASSERT_EQ(Pack({"new"}), 0);
    std::vector<std::string> seen;
    tHeaderData data;
    while (ReadEntry(before, &data) == 0) {
        seen.push_back(data.FileName);
        std::string out = dir / "out";
        ASSERT_EQ(ProcessFile(before, PK_EXTRACT, nullptr, out.data()), 0) << data.FileName;
        EXPECT_EQ(Read(out), Read(src + "/" + data.FileName)) << data.FileName;
    }
    ReleaseHandle(before);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    std::vector<std::string> now = ReadArchiveBack(Read(path)).paths();
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{"new", "two"}));
}

// Each call that changes the disk failed in turn, and a kill at each
// progress call and at moments between: the old archive, byte for byte below
// its end, or the new one; what a failure or a kill left past the end goes
// with the next change.
TEST_F(Appending, AnyFailureOrKillLeavesTheOldArchiveOrTheNew) {
    struct Change {
        const char* name;
        std::function<int()> run;
    } changes[] = {
        {"add", [&] { return Pack({"new"}); }},
        {"delete", [&] { return Delete({"one"}); }},
    };
    for (const Change& c : changes) {
        Reset();
        ASSERT_EQ(c.run(), 0);
        Contents after = ContentsOf(Read(path)), before = ContentsOf(original);
        auto check = [&](const std::string& where) {
            Bytes now = Read(path);
            Contents found = ContentsOf(now);
            EXPECT_TRUE(found == before || found == after) << where;
            // Where the file could not be written in place, a rebuild took its place.
            EXPECT_TRUE(OnlyCommitChanged(original, now) || (found == after && Inode() != resetInode)) << where;
            if (found == before) {
                EXPECT_EQ(EndOf(now), EndOf(original)) << where;
            }
        };
        for (int k = 0; k < FaultKinds(); ++k) {
            Reset();
            SetCallFault(k, -1);
            ASSERT_EQ(c.run(), 0);
            long calls = FaultCallsCounted(k);
            for (long n = 1; n <= calls; ++n) {
                Reset();
                SetCallFault(k, n);
                int result = c.run();
                SetCallFault(k, 0);
                std::string where = std::string(c.name) + ", " + FaultKindName(k) + " " + std::to_string(n);
                check(where);
                if (result != 0) {
                    EXPECT_EQ(ContentsOf(Read(path)), before) << where;
                }
            }
            SetCallFault(k, 0);
        }
        int calls = modtest::SweepCancels([&] { Reset(); }, c.run, [&](int k) {
            EXPECT_EQ(Read(path), original) << c.name << ", cancel " << k;
        });
        modtest::SweepKills([&] { Reset(); }, c.run, calls, [&](int n) {
            check(std::string(c.name) + ", kill " + std::to_string(n));
            // The next change appends in place all the same, and cuts off
            // whatever the killed one left.
            Bytes killed = Read(path);
            ASSERT_EQ(Pack({"new"}), 0);
            Bytes next = Read(path);
            EXPECT_TRUE(OnlyCommitChanged(killed, next)) << c.name << ", after kill " << n;
            EXPECT_EQ(next.size(), EndOf(next)) << c.name;
        });
    }
}

// Compaction: a small archive, or one whose dead space would pass a quarter
// of the file, is rebuilt; an empty list asks for it.
TEST_F(Appending, DeadSpaceStaysWithinAQuarterAndAnEmptyListCompacts) {
    ASSERT_EQ(Pack({"new"}, ChangeRules()), 0);  // small: rebuilt, data back to back
    EXPECT_NE(Read(path).size(), 0u);
    ASSERT_EQ(PackArchive(path.c_str(), nullptr, src.c_str(), "\0", nullptr, kAlwaysAppend), 0);
    Bytes compact = Read(path);
    uint64_t compactSize = compact.size();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(i % 2 ? Pack({"new"}) : Delete({"new"}), 0) << i;
        Bytes now = Read(path);
        EXPECT_LE(now.size() * 3, compactSize * 4 + 3 * 4096) << i;
        EXPECT_EQ(now.size(), EndOf(now)) << i;
    }
    Contents end = ContentsOf(Read(path));
    ASSERT_EQ(PackArchive(path.c_str(), nullptr, src.c_str(), "\0", nullptr, kAlwaysAppend), 0);
    EXPECT_EQ(ContentsOf(Read(path)), end);
    EXPECT_LE(Read(path).size(), compactSize + 4096);
}

// An archive whose header does not say where it ends, or says it wrongly, is
// rebuilt: nothing is appended where live bytes might lie.
TEST_F(Appending, AnEndThatIsNotTheDirectorysIsRebuilt) {
    for (uint64_t end : {uint64_t(0), uint64_t(original.size() - 1), uint64_t(original.size() + 100)}) {
        Bytes b = original;
        for (int i = 0; i < 8; ++i) b[40 + i] = uint8_t(end >> (8 * i));
        ASSERT_TRUE(fixture::WriteFile(path, b));
        ino_t inode = Inode();
        ASSERT_EQ(Pack({"new"}), 0);
        EXPECT_NE(Inode(), inode) << end;
        Bytes now = Read(path);
        EXPECT_EQ(now.size(), EndOf(now));
        EXPECT_EQ(ContentsOf(now).size(), 3u);
    }
}
