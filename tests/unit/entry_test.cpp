// The directory tree: loading, saving, walking, naming and freeing.
#include <gtest/gtest.h>
#include <string.h>

#include "archive/entry.h"
#include "archive/format.h"
#include "tests/unit/test_files.h"
#include "tests/unit/tree_paths.h"

using fixture::Bytes;
using fixture::Records;
using testtree::Paths;

namespace {

// Owns a loaded tree: the children are freed as one chain through FreeEntryTree, then the root, so
// the whole tree is released even when an assertion returns early.
struct Loaded {
    DirEntry* root = nullptr;
    LoadStatus status = LoadStatus::Whole;
    ~Loaded() {
        if (root) {
            FreeEntryTree(root->firstChild);
            FreeEntry(root);
        }
    }
};

// A failed ASSERT here returns from Load alone, leaving root null for the caller's checks.
void Load(const Bytes& directory, Loaded* out) {
    FILE* f = testfs::StreamOf(directory);
    ASSERT_NE(f, nullptr);
    out->root = LoadEntries(nullptr, nullptr, f, &out->status);
    fclose(f);
}

// EXPECT rather than ASSERT, so the bytes written are still returned and compared when saving
// fails.
Bytes Save(const DirEntry* root) {
    FILE* f = tmpfile();
    EXPECT_TRUE(SaveEntries(root, f));
    Bytes b = testfs::ContentsOf(f);
    fclose(f);
    return b;
}

// NextEntry from the root never yields the root itself, so the count covers only the entries below
// it.
size_t Count(const DirEntry* root) {
    size_t n = 0;
    for (DirEntry* e = NextEntry(root); e; e = NextEntry(e)) ++n;
    return n;
}

Records Mixed() {
    Records r;
    fixture::Times t{0x01d7000011112222ull, 0x01d7000033334444ull, 0x01d7000055556666ull};
    // Root holds docs, raw.bin and z, and docs holds readme.txt and the empty folder, so pre-order
    // gives docs, docs\readme.txt, docs\empty, raw.bin, z.
    r.Root("", 3, t, 0x30)
        .Dir("docs", 2, t, 0x10, 0x12355)
        .File("readme.txt", 48, 10, 20, 2, t, 0x821, 0x20000, 7)
        .Dir("empty", 0)
        .File("raw.bin", 58, 5, 5, 0)
        .File("z", 63, 0, 0, 3);
    return r;
}

}  // namespace

TEST(LoadEntries, ReadsThePreOrderTree) {
    Loaded t;
    Load(Mixed().bytes, &t);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.status, LoadStatus::Whole);
    EXPECT_EQ(t.root->flags, ENTRY_DIRECTORY);
    EXPECT_EQ(t.root->attributes, 0x30u);
    EXPECT_EQ(Paths(t.root), (std::vector<std::string>{"docs", "docs\\readme.txt", "docs\\empty", "raw.bin", "z"}));
    DirEntry* readme = t.root->firstChild->firstChild;
    EXPECT_EQ(readme->reservedWord, 7u);
    EXPECT_EQ(readme->packedSize, 10u);
    EXPECT_EQ(readme->unpackedSize, 20u);
    // The write time is the third of t's values, checked in halves: 0x01d7000055556666 splits into
    // 0x01d70000 and 0x55556666.
    EXPECT_EQ(readme->lastWriteTime >> 32, 0x01d70000u);
    EXPECT_EQ(readme->lastWriteTime & 0xffffffffu, 0x55556666u);
    // Each child links to its parent; the first has no prev, and its successor points back to it.
    EXPECT_EQ(readme->parent, t.root->firstChild);
    EXPECT_EQ(readme->prev, nullptr);
    EXPECT_EQ(readme->next->prev, readme);
}

TEST(SaveEntries, GivesBackTheBytesItLoaded) {
    Records named;
    named.Root("top", 1).Dir("d", 1).File("f", 48, 1, 1, 2);
    for (const Bytes& bytes : {Mixed().bytes, named.bytes}) {
        Loaded t;
        Load(bytes, &t);
        ASSERT_EQ(t.status, LoadStatus::Whole);
        // Both the unnamed and the named root must save back byte for byte.
        EXPECT_EQ(Save(t.root), bytes);
    }
}

TEST(SaveEntries, WritesChildCountsAsTheChainsHoldThem) {
    Records r;
    r.Root("", 0).File("only", 48, 0, 0, 0);  // a count of 0 and yet one child
    Loaded t;
    Load(r.bytes, &t);
    ASSERT_EQ(Count(t.root), 1u);
    Bytes saved = Save(t.root);
    // The root's stored count, at byte 32, comes out as 1, the number of children actually linked,
    // not the 0 that was loaded.
    EXPECT_EQ(fixture::Get32(saved, 32), 1u);
}

TEST(LoadEntries, EveryTruncationKeepsTheWholeRecordsBeforeIt) {
    Bytes full = Mixed().bytes;
    // Offsets where each record ends.
    std::vector<size_t> ends = {36};
    size_t at = 36;
    // The root record ends at 36; each further record adds 40 for a folder (names of length 4 and
    // 5) or 60 for a file, plus its name and one terminator byte. So docs ends at 36 + 40 + 4 + 1
    // = 81, and readme.txt at 81 + 60 + 10 + 1 = 152.
    for (uint32_t len : {4u, 10u, 5u, 7u, 1u}) ends.push_back(at += (len == 4 || len == 5 ? 40 : 60) + len + 1);
    ASSERT_EQ(ends.back(), full.size());
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Loaded t;
        Load(Bytes(full.begin(), full.begin() + cut), &t);
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        // Every cut short of the full size gives CutShort, or Empty when nothing was given. The
        // root exists once its 36 bytes are whole, and the entries loaded are the whole records
        // after it.
        EXPECT_EQ(t.status, cut == 0 ? LoadStatus::Empty : LoadStatus::CutShort) << cut;
        EXPECT_EQ(t.root != nullptr, whole > 0) << cut;
        if (t.root) {
            EXPECT_EQ(Count(t.root), whole - 1) << cut;
        }
    }
}

// Each case stores counts or lengths that the bytes cannot back; loading keeps what is really
// there instead of reading past the data.
TEST(LoadEntries, CountsAndLengthsFromDiskAreNotTrusted) {
    struct Case {
        const char* what;
        Records records;
        size_t entries;
        LoadStatus status;
    };
    Records huge;  // a name longer than the file
    huge.Root("", 2).File("a", 48, 0, 0, 0);
    fixture::Put32(huge.bytes, 0x20000);
    fixture::Put32(huge.bytes, 0xFFFFFFFF);
    Records billions;
    // Counts of 0xFFFFFFFF with only two records behind them: both load, and the missing rest
    // gives CutShort.
    billions.Root("", 0xFFFFFFFF).Dir("d", 0xFFFFFFFF).File("f", 48, 0, 0, 0);
    Records fileThenMore;  // a file record never gets children
    // The root's count of 1 is taken by f, so g is not loaded and the result is still Whole.
    fileThenMore.Root("", 1).File("f", 48, 0, 0, 0).File("g", 48, 0, 0, 0);
    Records zeroRoot;
    zeroRoot.Root("", 0);
    Records unnamed;
    unnamed.Root("", 1).File("", 48, 0, 0, 0);
    std::vector<Case> cases = {
        {"name longer than the file", huge, 1, LoadStatus::CutShort},
        {"billions of children", billions, 2, LoadStatus::CutShort},
        {"file followed by more", fileThenMore, 1, LoadStatus::Whole},
        {"root without children", zeroRoot, 0, LoadStatus::Whole},
        {"entry without a name", unnamed, 1, LoadStatus::Whole},
    };
    for (const Case& c : cases) {
        Loaded t;
        Load(c.records.bytes, &t);
        ASSERT_NE(t.root, nullptr) << c.what;
        EXPECT_EQ(Count(t.root), c.entries) << c.what;
        EXPECT_EQ(t.status, c.status) << c.what;
    }
}

TEST(LoadEntries, TerminatesNamesWhateverIsStored) {
    Records r;
    r.Root("", 1).File("abc", 48, 0, 0, 0);
    // Overwrites the byte after "abc"; the loaded name still ends after three characters, so the
    // loader ends names itself.
    r.bytes[36 + 8 + 3] = 'X';  // the stored terminator
    Loaded t;
    Load(r.bytes, &t);
    ASSERT_NE(t.root->firstChild, nullptr);
    EXPECT_STREQ(t.root->firstChild->name, "abc");
}

TEST(Tree, WideAndDeepTreesCostNoStack) {
    // 1,000,000 siblings, and 100,000 nested folders.
    const uint32_t wide = 1000000, deep = 100000;
    Records w;
    w.Root("", wide);
    for (uint32_t i = 0; i < wide; ++i) w.File("f", 48, 0, 0, 0);
    Records d;
    d.Root("", 1);
    // A chain of folders, each holding the next and the last holding none.
    for (uint32_t i = 0; i < deep; ++i) d.Dir("d", i + 1 < deep ? 1 : 0);
    for (Records* r : {&w, &d}) {
        Loaded t;
        Load(r->bytes, &t);
        ASSERT_EQ(t.status, LoadStatus::Whole);
        // Loading, walking and saving these must all finish and round-trip exactly.
        EXPECT_EQ(Count(t.root), r == &w ? wide : deep);
        EXPECT_EQ(Save(t.root), r->bytes);
    }
}

TEST(NextEntry, WalksInPreOrderAndEnds) {
    Records r;
    r.Root("", 2).Dir("A", 2).File("A1", 48, 0, 0, 0).File("A2", 48, 0, 0, 0).File("B", 48, 0, 0, 0);
    Loaded t;
    Load(r.bytes, &t);
    std::vector<std::string> names;
    std::vector<long> changes;
    long change = 0;
    for (DirEntry* e = NextEntry(t.root, &change); e; e = NextEntry(e, &change)) {
        names.push_back(e->name);
        changes.push_back(change);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A1", "A2", "B"}));
    // The change is the step in depth from one entry to the next: down into A, down into A1, level
    // to A2, up to B.
    EXPECT_EQ(changes, (std::vector<long>{1, 1, 0, -1}));
    // A null entry and a root with no children both end the walk at once.
    EXPECT_EQ(NextEntry(nullptr), nullptr);
    Records empty;
    empty.Root("", 0);
    Loaded e;
    Load(empty.bytes, &e);
    EXPECT_EQ(NextEntry(e.root), nullptr);
}

TEST(Header, TemplateBytes) {
    unsigned char raw[HEADER_SIZE];
    EncodeHeader(HeaderTemplate(), raw);
    const unsigned char expected[HEADER_SIZE] = {1, 0, 0, 0, 'G', '3', 'V', '0', 0, 0, 0, 0, 0, 0, 0, 0,
                                                 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0,
                                                 48, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(raw, expected, HEADER_SIZE), 0);
    // Decoding the encoded template gives back its magic and a data start of 48.
    ArchiveHeader back = DecodeHeader(raw);
    EXPECT_EQ(back.magic, ARCHIVE_MAGIC);
    EXPECT_EQ(back.dataStart, 48u);
}
