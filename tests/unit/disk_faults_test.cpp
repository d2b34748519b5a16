// Every call that changes the disk, failed in turn: a change leaves the old
// archive or the new one and nothing beside it, an extraction that could not
// write all it should says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "modify/modify.h"
#include "plugin/handle.h"
#include "tests/support/archive_reader.h"
#include "tests/support/fault_injection.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using modtest::FolderNames;
using modtest::NameList;
using modtest::Read;

namespace {

struct Folder {
    testfs::TempDir dir;
    std::string archive = dir / "a.pak";
    std::string src = dir / "src";
};

int Extract(const std::string& archive, const std::string& dest) {
    int code = 0;
    ArchiveHandle* h = OpenArchiveFile(archive.c_str(), &code);
    if (!h) return -1;
    tHeaderData data;
    int result = ReadEntry(h, &data);  // "a"
    std::string name = dest;
    if (result == 0) result = ProcessFile(h, PK_EXTRACT, nullptr, name.data());
    ReleaseHandle(h);
    return result;
}

struct Op {
    const char* name;
    bool named;  // on a file system without unnamed files
    std::function<int(Folder&)> run;
    const char* target;              // the file written
    std::vector<std::string> after;  // the archive's entries once it succeeded; none for an extraction
};

// What a file holds and when it was last written; empty when it is not there.
struct Written {
    Bytes bytes;
    int64_t seconds = -1;
    bool operator==(const Written& o) const { return bytes == o.bytes && seconds == o.seconds; }
};
Written WrittenAt(const std::string& path) {
    Written w;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return w;
    fixture::ReadFile(path, &w.bytes);
    w.seconds = st.st_mtim.tv_sec;
    return w;
}

// The archive "a", "b"; a source "src/c"; a file "out" to extract over; a
// change's unfinished file left beside the archive.
void Prepare(Folder& f) {
    ASSERT_EQ(mkdir(f.src.c_str(), 0755), 0);
    ASSERT_TRUE(fixture::WriteFile(f.src + "/c", Bytes(3, 'c')));
    ASSERT_TRUE(fixture::WriteFile(f.archive, fixture::TwoStoredFiles("a", "aaaa", "b", "bb")));
    ASSERT_TRUE(fixture::WriteFile(f.dir / "out", Bytes(9, 'o')));
    ASSERT_TRUE(fixture::WriteFile(f.dir / "a.pak_", Bytes()));
}

}  // namespace

TEST(DiskFaults, EachCallFailedInTurnLeavesTheOldArchiveOrTheNew) {
    const Op ops[] = {
        {"delete", false, [](Folder& f) { return DeleteArchiveEntries(f.archive.c_str(), NameList({"a"}).c_str()); },
         "a.pak", {"b"}},
        {"delete, named", true,
         [](Folder& f) { return DeleteArchiveEntries(f.archive.c_str(), NameList({"a"}).c_str()); }, "a.pak", {"b"}},
        {"add", false,
         [](Folder& f) { return PackArchive(f.archive.c_str(), nullptr, f.src.c_str(), NameList({"c"}).c_str()); },
         "a.pak", {"a", "b", "c"}},
        {"new, named", true,
         [](Folder& f) {
             return PackArchive((f.dir / "new.pak").c_str(), nullptr, f.src.c_str(), NameList({"c"}).c_str());
         },
         "new.pak", {"c"}},
        {"extract", false, [](Folder& f) { return Extract(f.archive, f.dir / "out"); }, "out", {}},
    };
    int failed = 0;
    for (const Op& op : ops) {
        for (int k = 0; k < int(DiskCall::Count); ++k) {
            DiskCall kind = DiskCall(k);
            long calls;
            Written clean;
            {
                Folder f;
                Prepare(f);
                SetUnnamedFilesRefused(op.named);
                SetCallFault(kind, -1);
                EXPECT_EQ(op.run(f), 0) << op.name;
                calls = CallsCounted(kind);
                SetCallFault(kind, 0);
                clean = WrittenAt(f.dir / op.target);
            }
            for (long n = 1; n <= calls; ++n) {
                Folder f;
                Prepare(f);
                Written old = WrittenAt(f.dir / op.target);
                std::vector<std::string> before = FolderNames(f.dir.path());
                SetCallFault(kind, n);
                int result = op.run(f);
                SetCallFault(kind, 0);
                std::string where = std::string(op.name) + ", " + DiskCallName(kind) + " " + std::to_string(n);
                std::vector<std::string> names = FolderNames(f.dir.path());
                // The unfinished file may have gone; nothing else comes or goes but the new archive.
                names.erase(std::remove(names.begin(), names.end(), "new.pak"), names.end());
                std::vector<std::string> cleaned = before;
                cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), "a.pak_"), cleaned.end());
                EXPECT_TRUE(names == before || names == cleaned) << where;
                Written now = WrittenAt(f.dir / op.target);
                if (result == 0) {
                    // What a run without faults gives: for an extraction the same bytes and times.
                    if (op.after.empty()) {
                        EXPECT_TRUE(now == clean) << where;
                    }
                    else {
                        std::vector<std::string> paths = fixture::ReadArchiveBack(now.bytes).paths();
                        std::sort(paths.begin(), paths.end());
                        EXPECT_EQ(paths, op.after) << where;
                    }
                } else if (!op.after.empty()) {
                    EXPECT_TRUE(now == old) << where;
                }
                if (::testing::Test::HasFailure() && ++failed > 5) return;
            }
        }
        SetUnnamedFilesRefused(false);
    }
}
