// Listing through the handle: paths as the host sees them, on trees of any shape.
#include <gtest/gtest.h>
#include <string.h>

#include "plugin/handle.h"
#include "tests/unit/test_files.h"

using fixture::Archive;

namespace {

std::vector<std::string> List(const Archive& a, LoadStatus* status = nullptr) {
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    EXPECT_TRUE(fixture::WriteFile(path, a.Build()));
    int code = 0;
    ArchiveHandle* h = OpenArchiveFile(path.c_str(), &code);
    EXPECT_NE(h, nullptr);
    std::vector<std::string> names;
    if (!h) return names;
    if (status) *status = h->directory;
    tHeaderData data;
    while (ReadEntry(h, &data) == 0) names.push_back(data.FileName);
    int end = h->directory == LoadStatus::CutShort ? E_BAD_ARCHIVE : E_END_ARCHIVE;
    EXPECT_EQ(ReadEntry(h, &data), end);  // and again after the end
    EXPECT_EQ(ReadEntry(h, &data), end);
    ReleaseHandle(h);
    return names;
}

}  // namespace

TEST(Listing, PathsFollowTheTreeThroughEveryMove) {
    Archive a;
    a.directory.Root("", 3)
        .Dir("a", 2)
        .Dir("b", 1)
        .File("c", 48, 0, 0, 0)
        .File("d", 48, 0, 0, 0)
        .Dir("e", 1)
        .Dir("f", 1)
        .Dir("g", 0)
        .File("h", 48, 0, 0, 0);
    EXPECT_EQ(List(a), (std::vector<std::string>{"a", "a\\b", "a\\b\\c", "a\\d", "e", "e\\f", "e\\f\\g", "h"}));
}

TEST(Listing, AnUnnamedEntryStartsThePathsBelowIt) {
    Archive a;
    a.directory.Root("r", 2).Dir("a", 2).Dir("", 1).File("x", 48, 0, 0, 0).File("y", 48, 0, 0, 0).File("z", 48, 0, 0, 0);
    EXPECT_EQ(List(a), (std::vector<std::string>{"r\\a", "", "x", "r\\a\\y", "r\\z"}));
}

TEST(Listing, DeepNestingListsEveryEntryCutTo259) {
    const int depth = 100000;
    Archive a;
    a.directory.Root("", 1);
    for (int i = 0; i < depth; ++i) a.directory.Dir("dd", i + 1 < depth ? 1 : 0);
    LoadStatus status;
    std::vector<std::string> names = List(a, &status);
    EXPECT_EQ(status, LoadStatus::Whole);
    ASSERT_EQ(names.size(), size_t(depth));
    EXPECT_EQ(names[0], "dd");
    EXPECT_EQ(names[1], "dd\\dd");
    EXPECT_EQ(names.back().size(), 259u);
}

TEST(Listing, HeaderOnlyAndUnreachableDirectories) {
    Archive header;  // 48 bytes, the directory area empty
    LoadStatus status;
    EXPECT_TRUE(List(header, &status).empty());
    EXPECT_EQ(status, LoadStatus::Empty);
    Archive beyond;  // past the end of the file
    beyond.directory.Root("", 0);
    beyond.overrideDirectoryOffset = true;
    beyond.directoryOffset = 5000;
    EXPECT_TRUE(List(beyond, &status).empty());
    EXPECT_EQ(status, LoadStatus::CutShort);
    Archive negative;  // a position at or above 2 GiB
    negative.directory.Root("", 0);
    negative.overrideDirectoryOffset = true;
    negative.directoryOffset = 0x80000030ull;
    EXPECT_TRUE(List(negative, &status).empty());
    EXPECT_EQ(status, LoadStatus::CutShort);
    Archive high;  // only the low 32 bits count
    high.directory.Root("", 1).File("f", 48, 0, 0, 0);
    high.overrideDirectoryOffset = true;
    high.directoryOffset = 0x1234567800000030ull;
    EXPECT_EQ(List(high), std::vector<std::string>{"f"});
}
