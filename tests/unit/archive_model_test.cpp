// The fuzz oracles' model of an archive, held to the rules by examples: how
// damaged archives load, and what delete and pack lists leave. A fault here
// would let the oracles pass a faulty plugin or fail a sound one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/archive_model.h"

using fixture::Archive;
using fixture::Bytes;

namespace {

std::vector<std::string> PathsOf(const model::Tree& t) {
    std::vector<std::string> out;
    for (const model::Placed& p : model::PreOrder(t)) out.push_back(p.path);
    return out;
}

// The bytes are taken by value, so each case patches its own copy. Only the low four bytes at
// offset 32 change, least significant first: 0x80000000 becomes 00 00 00 80.
Bytes WithDirectoryAt(Bytes b, uint32_t at) {
    for (int i = 0; i < 4; ++i) b[32 + i] = (unsigned char)(at >> (8 * i));
    return b;
}

// Each case gives the bytes, the load kind LoadTree should report and the pre-order paths it
// should still recover.
TEST(ArchiveModel, LoadsAsTheFormatSays) {
    Archive one;
    one.directory.Root("", 1).File("a", 48, 0, 0);
    Archive extra;  // the root claims none, one record follows
    // The root's count of zero wins over the record that follows, yet the expected paths still
    // list "a".
    extra.directory.Root("", 0).File("a", 48, 0, 0);
    Archive none;
    none.directory.Root("", 0);
    Archive cut;  // the second child's record is cut off
    cut.directory.Root("", 2).Dir("d", 1).File("x", 48, 0, 0).File("b", 48, 0, 0);
    Bytes cutBytes = cut.Build();
    // Dropping three bytes cuts into the last record, "b". The expected result keeps "d" and "d\x"
    // and reports CutShort.
    cutBytes.resize(cutBytes.size() - 3);
    Bytes plain = one.Build();
    Bytes noMagic = plain;
    // Changes one byte within the first eight, which the "magic alone" case keeps as the whole
    // file.
    noMagic[4] = 'X';

    struct Case {
        const char* what;
        Bytes bytes;
        model::Load load;
        std::vector<std::string> paths;
    } cases[] = {
        {"header only", Archive().Build(), model::Load::Empty, {}},
        {"one file", plain, model::Load::Whole, {"a"}},
        {"a record beyond the count", extra.Build(), model::Load::Whole, {"a"}},
        {"no children", none.Build(), model::Load::Whole, {}},
        {"cut in a record", cutBytes, model::Load::CutShort, {"d", "d\\x"}},
        {"directory before the start", WithDirectoryAt(plain, 0x80000000u), model::Load::CutShort, {}},
        {"directory past the end", WithDirectoryAt(plain, uint32_t(plain.size() + 1)), model::Load::CutShort, {}},
        {"no magic", noMagic, model::Load::NotArchive, {}},
        {"magic alone", Bytes(plain.begin(), plain.begin() + 8), model::Load::CutShort, {}},
    };
    // Each case loads its own bytes. The load kinds are compared as ints, so a mismatch prints as
    // a number.
    for (const Case& c : cases) {
        model::Tree t = model::LoadTree(c.bytes);
        EXPECT_EQ(int(t.load), int(c.load)) << c.what;
        EXPECT_EQ(PathsOf(t), c.paths) << c.what;
    }
}

// Docs{a.txt}, docs{A.TXT, A.txt}, *.c, ab, a.txt, A.txt, dir{keep}
Bytes Sample() {
    Archive a;
    // Every file in the sample points at these same four bytes, so only names and nesting differ
    // between entries.
    uint64_t at = a.AddData("data");
    // The root lists seven children, and sibling names differ only in case ("Docs" and "docs",
    // "a.txt" and "A.txt"). This lets the delete and pack cases test exact-case matches against
    // case-folded ones.
    a.directory.Root("", 7)
        .Dir("Docs", 1)
        .File("a.txt", at, 4, 4)
        .Dir("docs", 2)
        .File("A.TXT", at, 4, 4)
        .File("A.txt", at, 4, 4)
        .File("*.c", at, 4, 4)
        .File("ab", at, 4, 4)
        .File("a.txt", at, 4, 4)
        .File("A.txt", at, 4, 4)
        .Dir("dir", 1)
        .File("keep", at, 4, 4);
    return a.Build();
}

TEST(ArchiveModel, DeleteListsFollowTheRules) {
    // The pre-order paths of Sample(), which every expectation below starts from.
    const std::vector<std::string> all = {"Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt",
                                          "*.c",  "ab",         "a.txt", "A.txt", "dir", "dir\\keep"};
    // Keeps the order of all, removing only the listed paths, so results compare element by
    // element.
    auto without = [&](std::vector<std::string> gone) {
        std::vector<std::string> left;
        for (const std::string& p : all)
            if (std::find(gone.begin(), gone.end(), p) == gone.end()) left.push_back(p);
        return left;
    };
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> left;
    } cases[] = {
        {{"*.*"}, {}},
        {{"*.c"}, without({"*.c"})},
        {{"a*.*", "ab*cd", "a\\*.*"}, all},
        {{"A.txt"}, without({"A.txt"})},
        {{"A.TXT"}, without({"a.txt"})},
        {{"docs\\A.txt"}, without({"docs\\A.txt"})},
        {{"DOCS\\A.TXT"}, without({"Docs\\a.txt"})},  // no going back to docs
        {{"dir"}, without({"dir", "dir\\keep"})},
        {{"dir/*.*"}, without({"dir", "dir\\keep"})},
        {{"ab\\*.*"}, without({"ab"})},
        {{"ab\\"}, without({"ab"})},
        {{"\\*.*", "\\ab", "C:ab", "dir\\\\keep", "dir\\.\\keep", "..", "dir\\..\\ab", ". ."}, all},
    };
    for (const Case& c : cases) {
        // The tree is reloaded for each case, so deletes never carry over. The case's first name
        // labels any failure.
        model::Tree t = model::LoadTree(Sample());
        // A code of 0 is expected even when no name matches, as in the last case, which leaves
        // every path.
        EXPECT_EQ(model::Delete(t, c.names, Sample().size()).code, 0) << c.names[0];
        EXPECT_EQ(PathsOf(t), c.left) << c.names[0];
    }
}

TEST(ArchiveModel, DataBeyondTheEndMakeADamagedArchive) {
    Archive a;
    uint64_t at = a.AddData("data");
    // "in" holds the four stored bytes. "out" claims five, and "far" points 4096 bytes past them.
    a.directory.Root("", 3).File("in", at, 4, 4).File("out", at, 5, 5).File("far", at + 4096, 0, 0);
    // The expected codes show a delete failing with kBadArchive while "out" or "far" remains, and
    // succeeding once both are named.
    for (auto [names, code] : {std::pair<std::vector<std::string>, int>{{"in"}, model::kBadArchive},
                               {{"out"}, model::kBadArchive},
                               {{"out", "far"}, 0}}) {
        model::Tree t = model::LoadTree(a.Build());
        EXPECT_EQ(model::Delete(t, names, a.Build().size()).code, code) << names[0];
    }
}

// Builds the probed source a pack name is given: folders and everything else get different
// attribute values, fixed times, and content that defaults to empty.
model::Source Found(model::Source::Kind kind, const std::string& content = "") {
    model::Source s;
    s.kind = kind;
    s.attributes = kind == model::Source::Folder ? 0x10 : 0x20;
    s.times = {1, 2, 3};
    s.content.assign(content.begin(), content.end());
    return s;
}

TEST(ArchiveModel, PackListsFollowTheRules) {
    using S = model::Source;
    // The cases hold these strings' addresses as subPath. A null pointer means no sub-path at all,
    // while the empty string is a sub-path whose case expects kCreate.
    const std::string docs = "docs", empty;
    struct Case {
        const char* what;
        const std::string* subPath;
        std::vector<std::string> names;
        std::vector<S> sources;
        int code;
        std::vector<std::string> paths;
    } cases[] = {
        {"a literal star", nullptr, {"*.c"}, {Found(S::File, "x")}, 0,
         {"*.c", "Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt", "ab", "a.txt", "A.txt", "dir", "dir\\keep"}},
        {"the exact twin replaced", nullptr, {"A.txt"}, {Found(S::File, "x")}, 0,
         {"A.txt", "Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt", "*.c", "ab", "a.txt", "dir", "dir\\keep"}},
        {"a folder named plainly keeps what it holds", nullptr, {"dir"}, {Found(S::Folder)}, 0,
         {"Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt", "*.c", "ab", "a.txt", "A.txt", "dir", "dir\\keep"}},
        {"a file for a folder", nullptr, {"dir"}, {Found(S::File, "x")}, model::kCreate, {}},
        {"a missing source", nullptr, {"new"}, {Found(S::Missing)}, model::kOpen, {}},
        {"no parent: made, and a missing source fails", nullptr, {"zz\\new"}, {Found(S::Missing)}, model::kOpen, {}},
        {"no parent: made", nullptr, {"zz\\new"}, {Found(S::File, "x")}, 0,
         {"zz", "zz\\new", "Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt", "*.c", "ab", "a.txt", "A.txt",
          "dir", "dir\\keep"}},
        {"under a file: refused", nullptr, {"ab\\new"}, {Found(S::File, "x")}, model::kCreate, {}},
        {"the folder named exactly", &docs, {"new"}, {Found(S::File, "x")}, 0,
         {"Docs", "Docs\\a.txt", "docs", "docs\\new", "docs\\A.TXT", "docs\\A.txt", "*.c", "ab", "a.txt", "A.txt", "dir",
          "dir\\keep"}},
        {"the archive itself", nullptr, {"ab"}, {Found(S::TheArchive)}, 0,
         {"Docs", "Docs\\a.txt", "docs", "docs\\A.TXT", "docs\\A.txt", "*.c", "a.txt", "A.txt", "dir", "dir\\keep"}},
        {"an empty sub-path", &empty, {"new"}, {Found(S::File)}, model::kCreate, {}},
        {"a drive", nullptr, {"new", "C:new"}, {Found(S::File), Found(S::File)}, model::kCreate, {}},
        {"a dots-and-spaces component", nullptr, {"dir\\. .\\x"}, {Found(S::File)}, model::kCreate, {}},
    };
    for (const Case& c : cases) {
        model::Tree t = model::LoadTree(Sample());
        // Each case starts from a fresh sample. The expected paths show an added or replaced entry
        // placed first among its siblings, as "*.c" and "docs\new" are.
        int code = model::Pack(t, true, c.subPath, c.names, c.sources, Sample().size()).code;
        EXPECT_EQ(code, c.code) << c.what;
        // Paths are checked only on success; failing cases list none.
        if (code == 0) { EXPECT_EQ(PathsOf(t), c.paths) << c.what; }
    }
}

}  // namespace
