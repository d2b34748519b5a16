// Deleting entries by rebuilding the archive: what the new file holds, what
// is refused, and that the archive survives every failure, cancel and crash.
#include <sys/stat.h>
#include <algorithm>
#include <unistd.h>

#include "archive/format.h"
#include "modify/modify.h"
#include "modify/rebuild.h"
#include "tests/support/archive_reader.h"
#include "tests/unit/modify_test_util.h"

using fixture::Archive;
using fixture::Bytes;
using fixture::ReadArchiveBack;
using fixture::ReadBack;
using modtest::Call;
using modtest::NameList;
using modtest::FolderNames;
using modtest::Progress;
using modtest::Read;

namespace {

// Deterministic filler bytes. The i >> 9 term adds one every 512 bytes, because i*31 alone repeats
// every 256 bytes. Bytes 512 apart therefore always differ by one, and data copied from the wrong
// place shows.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)(i * 31 + seed + (i >> 9));
    return b;
}

// Data scattered out of order, with unreferenced bytes and two entries sharing
// theirs; pieces of exactly CHUNK_SIZE and one byte more; an empty file; and
// enough empty folders that the directory needs writes of its own.
Bytes Sample(int folders = 300) {
    // The "unreferenced" and "more junk" blocks belong to no entry, so a rebuild must drop them.
    Archive a;
    a.AddData("unreferenced");
    // CHUNK_SIZE + 1 bytes take two pieces when copied, while "exact" (CHUNK_SIZE) takes one. That
    // is why "big" reports progress twice.
    uint64_t big = a.AddData(Pattern(CHUNK_SIZE + 1, 1));
    uint64_t shared = a.AddData("shared");
    uint64_t exact = a.AddData(Pattern(CHUNK_SIZE, 2));
    a.AddData("more junk");
    uint64_t small = a.AddData("hello");
    fixture::Times t{1, 2, 3};
    // The header words and dataStart get values other than the template's, so ExpectRebuilt can
    // see that the rebuild writes its own header instead of copying this one.
    a.fixedWords[0] = 9;
    a.fixedWords[3] = 7;
    a.dataStart = 5;
    // The root's count must equal its direct children: docs, shared1, shared2, empty and keep make
    // 5, plus one for each extra folder.
    a.directory.Root("", uint32_t(5 + folders))
        .Dir("docs", 2, t, 0x11, 0x1234)
        .File("small", small, 5, 5, 0, t, 0x21, 0x20000, 7)
        .Dir("Sub", 2)
        .File("exact", exact, CHUNK_SIZE, CHUNK_SIZE + 9, 2)
        .File("big", big, CHUNK_SIZE + 1, CHUNK_SIZE + 1, 0)
        .File("shared1", shared, 6, 6, 0)
        .File("shared2", shared, 6, 6, 0)
        .File("empty", 3, 0, 0, 0)
        .Dir("keep", 0);
    // With the default 300 folders, the directory is large enough to need writes of its own. This
    // gives the fault and cancel sweeps separate directory write points.
    for (int i = 0; i < folders; ++i) a.directory.Dir("folder" + std::to_string(i), 0);
    return a.Build();
}

// The new file is sound, its data in pre-order from 48 on and its header the template.
void ExpectRebuilt(const ReadBack& r) {
    ASSERT_EQ(r.error, "");
    // Walks entries in listed (pre-order) order, expecting each file's data right after the
    // previous file's. For example, small (5 bytes) at 48 puts exact at 53. Because every file
    // advances the offset, each entry that shares data gets its own copy.
    uint64_t at = 48;
    for (auto& e : r.entries) {
        if (e.isDir()) continue;
        EXPECT_EQ(e.dataOffset, at) << e.path;
        at += e.packedSize;
    }
    // The directory is expected straight after the last file's data, with no gap.
    EXPECT_EQ(r.directoryOffset, at);
    const uint32_t words[5] = {1, 0, 0, 2, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.fixedWords[i], words[i]);
    EXPECT_EQ(r.dataStart, 48u);
}

// Each test writes `original` into a fresh temporary folder. Reset must run again after a test
// replaces `original`, or the old bytes stay on disk.
class Deleting : public ::testing::Test {
protected:
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    Bytes original = Sample();
    void Reset() { ASSERT_TRUE(fixture::WriteFile(path, original)); }
    int Delete(const std::string& list) { return DeleteArchiveEntries(path.c_str(), list.c_str()); }
    void ExpectUntouched() {
        EXPECT_EQ(Read(path), original);
        // Checking the folder too catches a temporary file left behind beside the archive.
        EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.pak"});
    }
};

}  // namespace

TEST_F(Deleting, AnEmptyListCopiesEveryStoredByteUnchanged) {
    Reset();
    // Progress collects the progress callbacks the rebuild makes, so they can be compared below.
    Progress progress;
    ASSERT_EQ(Delete(NameList({})), 0);
    // Entries are compared by position, so this also checks that the rebuild keeps the order of
    // the original directory.
    ReadBack before = ReadArchiveBack(original), after = ReadArchiveBack(Read(path));
    ExpectRebuilt(after);
    ASSERT_EQ(after.entries.size(), before.entries.size());
    for (size_t i = 0; i < after.entries.size(); ++i) {
        const auto &a = after.entries[i], &b = before.entries[i];
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.data, b.data) << a.path;
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.attributes, b.attributes);
        EXPECT_EQ(a.reserved, b.reserved);
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.unpackedSize, b.unpackedSize);
        EXPECT_EQ(a.times.lastWrite, b.times.lastWrite);
    }
    // After each piece of a file's data (once for none), directories never.
    EXPECT_EQ(Progress::calls(), (std::vector<Call>{{"small", 0},
                                                    {"exact", 0},
                                                    {"big", 0},
                                                    {"big", 0},
                                                    {"shared1", 0},
                                                    {"shared2", 0},
                                                    {"empty", 0}}));
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.pak"});
}

TEST_F(Deleting, RemovesWhatTheListNames) {
    // One extra folder keeps the expected lists short.
    original = Sample(1);
    struct {
        std::string list;
        std::vector<std::string> left;
    } cases[] = {
        {NameList({"DOCS\\SMALL", "no such", "shared2"}),
         {"docs", "docs\\Sub", "docs\\Sub\\exact", "docs\\Sub\\big", "shared1", "empty", "keep", "folder0"}},
        {NameList({"docs\\Sub\\big", "docs\\*.*", "docs\\small", "keep\\"}),
         {"shared1", "shared2", "empty", "folder0"}},
        {NameList({"docs/Sub/*.*", "folder0/"}),
         {"docs", "docs\\small", "shared1", "shared2", "empty", "keep"}},
    };
    // The cases show that matching ignores case ("DOCS\\SMALL"), unknown names are skipped, "*.*"
    // or a trailing separator removes the folder and everything below it, and '/' works as a
    // separator.
    for (auto& c : cases) {
        Reset();
        ASSERT_EQ(Delete(c.list), 0);
        ReadBack r = ReadArchiveBack(Read(path));
        ExpectRebuilt(r);
        EXPECT_EQ(r.paths(), c.left);
    }
}

// Names are literal: "*" and "?" are parts of names, and only "*.*" after a
// separator (or alone) names a whole folder. Of entries differing only in
// case, the one named exactly goes. A name that could leave its folder names
// nothing.
TEST_F(Deleting, RemovesTheEntryNamedAndNothingElse) {
    Archive a;
    uint64_t d = a.AddData("data");
    // The root holds 8 children, counting "Docs" and "docs" once each. These two folders differ
    // only in case, and only "Docs" holds a "*.c".
    a.directory.Root("", 8)
        .File("a.txt", d, 4, 4, 0)
        .File("A.txt", d, 4, 4, 0)
        .File("*.c", d, 4, 4, 0)
        .File("x.c", d, 4, 4, 0)
        .File("a", d, 4, 4, 0)
        .File("ab*cd", d, 4, 4, 0)
        .Dir("Docs", 1)
        .File("*.c", d, 4, 4, 0)
        .Dir("docs", 1)
        .File("y", d, 4, 4, 0);
    original = a.Build();
    const std::vector<std::string> all = {"a.txt", "A.txt", "*.c", "x.c", "a", "ab*cd",
                                          "Docs", "Docs\\*.c", "docs", "docs\\y"};
    auto without = [&](std::initializer_list<const char*> gone) {
        std::vector<std::string> left;
        for (const std::string& p : all)
            if (std::find(gone.begin(), gone.end(), p) == gone.end()) left.push_back(p);
        return left;
    };
    struct {
        std::string list;
        std::vector<std::string> left;
    } cases[] = {
        {NameList({"A.txt"}), without({"A.txt"})},
        {NameList({"a.TXT"}), without({"a.txt"})},
        {NameList({"*.c"}), without({"*.c"})},
        {NameList({"ab*cd", "?"}), without({"ab*cd"})},
        {NameList({"docs\\*.c"}), without({"Docs\\*.c"})},
        {NameList({"Docs\\*.*"}), without({"Docs", "Docs\\*.c"})},
        {NameList({"docs/*.*"}), without({"docs", "docs\\y"})},
        {NameList({"\\*.*", "\\a", "..", "Docs\\..\\a", "Docs\\\\*.c", "C:a", "C:\\a", ". .", "*", "a*.*", "Docs*.*"}),
         all},
    };
    // "a.TXT" matches neither "a.txt" nor "A.txt" exactly, and only "a.txt" goes. "docs\\*.c"
    // finds no "*.c" under "docs", so the one under "Docs" goes. Every name in the last case
    // removes nothing.
    for (auto& c : cases) {
        Reset();
        ASSERT_EQ(Delete(c.list), 0);
        ReadBack r = ReadArchiveBack(Read(path));
        ExpectRebuilt(r);
        EXPECT_EQ(r.paths(), c.left) << c.list.c_str();
    }
}

// The result must match, byte for byte, a freshly built archive holding only the root.
TEST_F(Deleting, EverythingLeavesTheEmptyArchive) {
    // Header and the root record alone, whether named one by one or as "*.*".
    Archive empty;
    empty.directory.Root("", 0);
    for (const std::string& list : {NameList({"*.*"}), NameList({"docs\\", "shared1", "shared2", "empty", "keep"})}) {
        // Sample(0) leaves exactly docs, shared1, shared2, empty and keep, which are the five
        // names in the second list.
        original = Sample(0);
        Reset();
        ASSERT_EQ(Delete(list), 0);
        EXPECT_EQ(Read(path), empty.Build());
    }
    // A header alone counts as an empty archive too.
    original = Archive().Build();
    Reset();
    ASSERT_EQ(Delete(NameList({"x"})), 0);
    EXPECT_EQ(Read(path), empty.Build());
}

TEST_F(Deleting, RefusesWhatItCannotRebuildWhole) {
    Bytes sample = Sample(0);
    ReadBack r = ReadArchiveBack(sample);
    // Cutting 10 bytes loses the last directory record, so the root's child count no longer
    // matches.
    Bytes cut(sample.begin(), sample.end() - 10);  // the last record is lost
    Archive pastEnd;                               // data beyond the end of the file
    pastEnd.directory.Root("", 1).File("f", 4000, 10, 10, 0);
    Archive farPastEnd;
    // A packed size near 4 GiB checks that the size check does not wrap around.
    farPastEnd.directory.Root("", 1).File("f", 48, 0xFFFFFFF0u, 10, 0);
    Archive dirPastEnd;
    dirPastEnd.directory.Root("", 0);
    dirPastEnd.overrideDirectoryOffset = true;
    dirPastEnd.directoryOffset = 1u << 20;
    struct {
        const char* what;
        Bytes bytes;
        int code;
    } cases[] = {
        {"a cut-short directory", cut, E_BAD_ARCHIVE},
        {"a directory beyond the end", dirPastEnd.Build(), E_BAD_ARCHIVE},
        {"not an archive", Bytes(100, 'x'), E_BAD_ARCHIVE},
        {"an empty file", Bytes(), E_BAD_ARCHIVE},
        {"data beyond the end", pastEnd.Build(), E_BAD_ARCHIVE},
        {"data claimed far beyond 2 GiB", farPastEnd.Build(), E_BAD_ARCHIVE},
    };
    ASSERT_EQ(r.error, "");
    // Every damaged input must be refused before anything is written, so the bytes and the folder
    // stay as they were.
    for (auto& c : cases) {
        original = c.bytes;
        Reset();
        EXPECT_EQ(Delete(NameList({"empty"})), c.code) << c.what;
        ExpectUntouched();
    }
    std::string missing = dir / "missing.pak";
    // A missing archive is refused in the same way, and the folder still holds only a.pak.
    EXPECT_EQ(DeleteArchiveEntries(missing.c_str(), NameList({}).c_str()), E_BAD_ARCHIVE);
    ExpectUntouched();
}

TEST_F(Deleting, TheTemporaryFileNeverReplacesAnything) {
    // A leftover stays untouched, and so does whatever a dangling link points at.
    Reset();
    // "a.pak_" is an existing file and "a.pak__" is a link to a target that does not exist. The
    // rebuild must write through neither.
    ASSERT_TRUE(fixture::WriteFile(path + "_", Bytes{'l'}));
    ASSERT_EQ(symlink((dir / "target").c_str(), (path + "__").c_str()), 0);
    ASSERT_EQ(Delete(NameList({"docs\\"})), 0);
    EXPECT_EQ(Read(path + "_"), Bytes{'l'});
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "a.pak_", "a.pak__"}));
    // Deleting docs removes docs, small, Sub, exact and big, which leaves 4 root entries plus the
    // 300 folders.
    EXPECT_EQ(ReadArchiveBack(Read(path)).paths().size(), size_t(4 + 300));

    // No name left that fits: nothing is written.
    std::string deep = dir.path();
    // Each level adds 201 characters. The loop stops when another level would leave no room, so
    // the final name is between 1 and 201 characters long.
    while (deep.size() + 201 <= kDiskPathLimit - 3) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string longPath = deep + "/" + std::string(kDiskPathLimit - 2 - deep.size(), 'a');
    // At kDiskPathLimit - 1 characters, the archive's own path still fits, but a longer name
    // beside it does not. The delete must then fail with E_ECREATE and leave the archive as it
    // was.
    ASSERT_EQ(longPath.size(), kDiskPathLimit - 1);
    ASSERT_TRUE(fixture::WriteFile(longPath, original));
    EXPECT_EQ(DeleteArchiveEntries(longPath.c_str(), NameList({"empty"}).c_str()), E_ECREATE);
    EXPECT_EQ(Read(longPath), original);
    EXPECT_EQ(FolderNames(deep).size(), size_t(1));
}

TEST_F(Deleting, AnyFailedWriteLeavesTheArchiveAsItWas) {
    Reset();
    // A reference run gives the bytes that a successful delete produces.
    ASSERT_EQ(Delete(NameList({"docs\\small"})), 0);
    Bytes expected = Read(path);
    // Fails the writes one at a time and returns how many points it reached. After each failure
    // the archive must be unchanged and no temporary file left.
    long points = modtest::SweepWriteFaults([&] { Reset(); }, [&] { return Delete(NameList({"docs\\small"})); },
                                            [&](long) { ExpectUntouched(); });
    // Data, directory, header, flush, sync and replacement each fail at least once.
    EXPECT_GE(points, 6);
    // After the sweep, the file must hold the same bytes as the reference run.
    EXPECT_EQ(Read(path), expected);
    RecordProperty("write_points", int(points));
}

TEST_F(Deleting, ACancelAtAnyPieceLeavesTheArchiveAsItWas) {
    int calls = modtest::SweepCancels([&] { Reset(); }, [&] { return Delete(NameList({"shared1"})); },
                                      [&](int) { ExpectUntouched(); });
    // Without shared1, the pieces reported are small, exact, big twice, shared2 and empty, which
    // makes 6 chances to cancel.
    EXPECT_EQ(calls, 6);
}

TEST_F(Deleting, AReadOnlyArchiveIsReplacedAndStaysReadOnly) {
    Reset();
    // Mode 0444 is expected to come back as kAttrReadOnly.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(Delete(NameList({"docs\\"})), 0);
    EXPECT_EQ(modtest::Attributes(path) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_EQ(ReadArchiveBack(Read(path)).paths().size(), size_t(4 + 300));
    // Every failure, the replacement's included, gives the flag back as well.
    auto readOnly = [&] { return modtest::Attributes(path) & kAttrReadOnly; };
    // The comma runs Reset and then chmod, so each faulted run starts from a read-only archive.
    modtest::SweepWriteFaults([&] { Reset(), chmod(path.c_str(), 0444); }, [&] { return Delete(NameList({"docs\\"})); },
                              [&](long n) {
                                  ExpectUntouched();
                                  EXPECT_TRUE(readOnly()) << "write " << n;
                              });
    EXPECT_TRUE(readOnly());
}

// A process killed at any moment leaves the old archive or the new one.
TEST_F(Deleting, AKilledProcessLeavesTheOldArchiveOrTheNew) {
    // Two thousand folders make the directory large, which adds more moments at which to kill the
    // process.
    original = Sample(2000);
    Reset();
    ASSERT_EQ(Delete(NameList({"shared1"})), 0);
    Bytes rebuilt = Read(path);
    auto setup = [&] {
        Reset();
        // Removes anything a killed run left beside the archive, so each run starts from a.pak
        // alone.
        for (const std::string& name : FolderNames(dir.path()))
            if (name != "a.pak") unlink((dir / name).c_str());
    };
    int killed = modtest::SweepKills(setup, [&] { return Delete(NameList({"shared1"})); }, 5, [&](int n) {
        Bytes now = Read(path);
        EXPECT_TRUE(now == original || now == rebuilt) << "killed at call " << n;
        // For every call number other than zero, only the old archive is accepted.
        if (n) {
            EXPECT_EQ(now, original);
        }
    });
    EXPECT_GE(killed, 5);
}
