// Listing through the handle: paths as the host sees them, on trees of any shape.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>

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

namespace {

std::string Times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The path of a file under a folder as each room reports it.
std::string ListedIn(PathRoom room, const std::string& folder, const std::string& file) {
    testfs::TempDir dir;
    Archive a;
    a.directory.Root("", 1).Dir(folder, 1).File(file, 48, 0, 0, 0);
    EXPECT_TRUE(fixture::WriteFile(dir / "a.pak", a.Build()));
    int code = 0;
    ArchiveHandle* h = OpenArchiveFile((dir / "a.pak").c_str(), &code);
    if (!h) return "not opened";
    const char* path = nullptr;
    tHeaderData facts;
    std::string last;
    while (ReadEntry(h, room, &path, &facts) == 0) last = path;
    ReleaseHandle(h);
    return last;
}

}  // namespace

// Cut paths end on a whole character of the stored encoding (UTF-8 here,
// where a byte that begins none counts as one): the wide room counts UTF-16
// units, the narrow ones bytes, and what the cut leaves of the last component
// still obeys the rules of a whole name.
TEST(Listing, ACutEndsOnAWholeCharacterAndKeepsTheNameRules) {
    const std::string zhe = "\xD0\xB6", shu = "\xE6\x95\xB0", smile = "\xF0\x9F\x98\x80", x100(100, 'x');
    const struct {
        const char* what;
        PathRoom room;
        std::string folder, file, shown;
    } cases[] = {
        {"Cyrillic, wide: 1023 characters of 1945 bytes", kHeaderExWRoom, x100, Times(zhe, 922),
         x100 + "\\" + Times(zhe, 922)},
        {"Cyrillic, wide: one more is cut", kHeaderExWRoom, x100, Times(zhe, 923), x100 + "\\" + Times(zhe, 922)},
        {"Cyrillic, 1023 bytes: the half that fits is not shown", kHeaderExRoom, x100 + "x", Times(zhe, 500),
         x100 + "x\\" + Times(zhe, 460)},
        {"CJK, 259 bytes", kHeaderRoom, x100, Times(shu, 60), x100 + "\\" + Times(shu, 52)},
        {"a surrogate pair is never split", kHeaderExWRoom, x100 + "x", Times(smile, 600),
         x100 + "x\\" + Times(smile, 460)},
        {"4 bytes, 1023 bytes", kHeaderExRoom, x100, Times(smile, 300), x100 + "\\" + Times(smile, 230)},
        {"bytes that begin no character count one each", kHeaderExWRoom, x100, std::string(1000, '\xD0'),
         x100 + "\\" + std::string(922, '\xD0')},
        {"a device name cut: its \"_\" takes the last character's room", kHeaderRoom, x100,
         "CON." + Times(zhe, 100), x100 + "\\_CON." + Times(zhe, 76)},
        {"the same, wide, giving up a surrogate pair", kHeaderExWRoom, x100, "nul." + Times(smile, 600),
         x100 + "\\_nul." + Times(smile, 458)},
        {"a cut leaving a trailing dot and space", kHeaderRoom, x100, Times(zhe, 78) + ". " + Times(zhe, 9),
         x100 + "\\" + Times(zhe, 78) + "__"},
        {"a cut right after the separator", kHeaderExWRoom, std::string(1022, 'x'), Times(shu, 3),
         std::string(1022, 'x')},
        {"a folder of 601 characters", kHeaderExWRoom, Times(zhe, 601), Times(zhe, 421),
         Times(zhe, 601) + "\\" + Times(zhe, 421)},
    };
    for (auto& c : cases) EXPECT_EQ(ListedIn(c.room, c.folder, c.file), c.shown) << c.what;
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

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define PAK_SEES_EVERY_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAK_SEES_EVERY_ALLOCATION 1
#endif
#endif

#ifdef PAK_SEES_EVERY_ALLOCATION
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, size_t),
                                              void (*free)(const volatile void*));
}
#endif

// The most heap held at once while alive, above what was held before. Under
// AddressSanitizer every request is seen, a large one freed again included;
// elsewhere glibc tells what is held at the end.
class HeapWatch {
public:
    HeapWatch() {
#ifdef PAK_SEES_EVERY_ALLOCATION
        static bool installed = __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed) > 0;
        EXPECT_TRUE(installed);
        held() = most() = 0;
        watching() = true;
#else
        start_ = Held();
#endif
    }
    size_t peak() const {
#ifdef PAK_SEES_EVERY_ALLOCATION
        watching() = false;
        return size_t(std::max(most(), 0L));
#else
        size_t now = Held();
        return now > start_ ? now - start_ : 0;
#endif
    }

private:
#ifdef PAK_SEES_EVERY_ALLOCATION
    static long& held() {
        static long n;
        return n;
    }
    static long& most() {
        static long n;
        return n;
    }
    static bool& watching() {
        static bool b;
        return b;
    }
    static void Allocated(const volatile void*, size_t size) {
        if (!watching()) return;
        held() += long(size);
        most() = std::max(most(), held());
    }
    static void Freed(const volatile void* p) {
        if (watching() && p) held() -= long(__sanitizer_get_allocated_size(p));
    }
#else
    static size_t Held() {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    }
    size_t start_;
#endif
};

}  // namespace

// Counts and lengths that a small file claims cost nothing: opening and
// listing it takes memory in proportion to the file.
TEST(Listing, WhatASmallFileClaimsCostsNoMemory) {
    fixture::Records billions;
    billions.Root("", 0xFFFFFFFF).Dir("d", 0xFFFFFFFF);
    for (int i = 0; i < 100; ++i) billions.File("f", 48, 0, 0, 0);
    fixture::Records hugeName;
    hugeName.Root("", 1);
    fixture::Put32(hugeName.bytes, 0x20000);
    fixture::Put32(hugeName.bytes, 0xFFFFFFFF);
    hugeName.bytes.resize(hugeName.bytes.size() + 4000, 'n');
    fixture::Records nameToTheEnd;  // the name and its terminator fill the rest of the file
    nameToTheEnd.Root("", 1);
    fixture::Put32(nameToTheEnd.bytes, 0x20000);
    fixture::Put32(nameToTheEnd.bytes, 3999);
    nameToTheEnd.bytes.resize(nameToTheEnd.bytes.size() + 4000, 'n');
    fixture::Records deep;
    deep.Root("", 0xFFFFFFFF);
    for (int i = 0; i < 200; ++i) deep.Dir("d", 0xFFFFFFFF);
    struct {
        const char* what;
        fixture::Records records;
    } cases[] = {{"billions of children", billions}, {"a name of 4 GiB", hugeName},
                 {"a name to the end", nameToTheEnd}, {"deep claims", deep}};
    testfs::TempDir dir;
    for (auto& c : cases) {
        Archive a;
        a.directory = c.records;
        fixture::Bytes file = a.Build();
        std::string path = dir / "a.pak";
        ASSERT_TRUE(fixture::WriteFile(path, file));
        HeapWatch watch;
        int code = 0;
        ArchiveHandle* h = OpenArchiveFile(path.c_str(), &code);
        ASSERT_NE(h, nullptr) << c.what;
        tHeaderData data;
        while (ReadEntry(h, &data) == 0) {
        }
        // The stream's buffer of 128 KiB, the directory reader's of 64 KiB,
        // and a few times the file for the tree.
        EXPECT_LE(watch.peak(), 256 * 1024 + 8 * file.size()) << c.what << ", a file of " << file.size();
        ReleaseHandle(h);
    }
}
