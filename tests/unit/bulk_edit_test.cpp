// Edits of many names in a large folder, through the index of a folder's
// children: the entry each path names is the one it names in a small folder,
// names that differ only in case stay apart, and what the calls write is
// what the model says, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/pathedit.h"
#include "fuzz/drivers.h"
#include "modify/modify.h"
#include "tests/support/archive_model.h"
#include "tests/unit/modify_test_util.h"
#include "tests/unit/tree_paths.h"

using fixture::Archive;
using fixture::Bytes;
using fixture::Records;
using modtest::NameList;
using modtest::Read;
using testtree::Paths;

namespace {

constexpr int kWide = 3000;

std::string F(int i) {
    char name[8];
    snprintf(name, sizeof name, "f%04d", i);
    return name;
}

// The children of big in chain order: Twin first, twin last of the files,
// and two folders Sub and sub, each holding one name in its own case.
std::vector<std::string> BigChildren() {
    std::vector<std::string> names = {"Twin"};
    for (int i = 0; i < kWide / 2; ++i) names.push_back(F(i));
    names.push_back("Sub");
    for (int i = kWide / 2; i < kWide; ++i) names.push_back(F(i));
    names.push_back("twin");
    names.push_back("sub");
    return names;
}

// An archive with big holding BigChildren() and a file beside it; each file
// stores its own path as its data and has times of its own.
Bytes WideArchive() {
    Archive a;
    std::vector<std::string> children = BigChildren();
    a.directory.Root("", 2).Dir("big", uint32_t(children.size()));
    uint64_t tick = 1;
    auto file = [&](const std::string& path, const std::string& name) {
        uint64_t at = a.AddData(path);
        fixture::Times t{tick, tick + 1, tick + 2};
        tick += 3;
        a.directory.File(name, at, uint32_t(path.size()), uint32_t(path.size()), 0, t, 0x20);
    };
    for (const std::string& name : children) {
        if (name == "Sub" || name == "sub") {
            a.directory.Dir(name, 1);
            file("big\\" + name + "\\" + (name == "Sub" ? "x" : "X"), name == "Sub" ? "x" : "X");
        } else {
            file("big\\" + name, name);
        }
    }
    file("top", "top");
    return a.Build();
}

struct Tree {
    DirEntry* root;
    explicit Tree(const Bytes& archive) {
        FILE* f = testfs::StreamOf(archive, long(fixture::Get64(archive, 32)));
        root = LoadEntries(nullptr, nullptr, f);
        fclose(f);
    }
    ~Tree() {
        FreeEntryTree(root->firstChild);
        FreeEntry(root);
    }
    std::string PathOf(const DirEntry* e) const { return e ? testtree::PathOf(e) : "(none)"; }
};

// The archive the model's tree makes: the data of its files in pre-order
// from 48 on, the directory after them, the header the template.
Bytes Written(const model::Tree& t) {
    Archive a;
    a.directory.Root(t.root.name, uint32_t(t.root.children.size()), t.root.times, t.root.attributes);
    std::vector<const model::Entry*> open;
    for (auto it = t.root.children.rbegin(); it != t.root.children.rend(); ++it) open.push_back(&*it);
    while (!open.empty()) {
        const model::Entry& e = *open.back();
        open.pop_back();
        if (e.isDir()) {
            a.directory.Dir(e.name, uint32_t(e.children.size()), e.times, e.attributes, e.flags);
            for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) open.push_back(&*it);
        } else {
            uint64_t at = a.AddData(e.content);
            a.directory.File(e.name, at, uint32_t(e.content.size()), e.unpackedSize, e.method, e.times, e.attributes,
                             e.flags, e.reserved);
        }
    }
    return a.Build();
}

}  // namespace

TEST(FolderIndex, FindsInALargeFolderWhatTheChainWouldGive) {
    Tree t(WideArchive());
    FolderIndex index;
    struct Case {
        const char* path;
        const char* found;  // the entry's path, exact case
        bool named;         // FindNamedEntry; else FindEntryByPath
    } cases[] = {
        {"\\big\\twin", "big\\twin", true},     // the exact name, though Twin comes first
        {"\\big\\Twin", "big\\Twin", true},
        {"\\big\\TWIN", "big\\Twin", true},     // no exact one: the first ignoring case
        {"\\big\\twin", "big\\Twin", false},    // case ignored: first in the chain
        {"\\BIG\\F2999", "big\\f2999", true},   // the last of the chain
        {"\\big\\f0000", "big\\f0000", true},
        {"\\big\\sub\\X", "big\\sub\\X", true},
        {"\\big\\Sub\\X", "big\\Sub\\x", true},  // no exact path: Sub first, then x in it
        {"\\big\\SUB\\x", "big\\Sub\\x", true},
        {"\\big\\sub\\", "big\\sub", true},
        {"\\big\\f12", "(none)", true},
        {"\\big\\f0012\\x", "(none)", true},    // nothing below a file
        {"\\big\\\xC6win", "(none)", true},      // only A to Z fold
    };
    // Twice: the second time every folder is indexed already.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            DirEntry* e = c.named ? FindNamedEntry(t.root, c.path, &index) : FindEntryByPath(t.root, c.path, &index);
            EXPECT_EQ(t.PathOf(e), c.found) << c.path << " round " << round;
        }
}

TEST(FolderIndex, KeepsInStepWithAddsAndRemoves) {
    Tree t(WideArchive());
    FolderIndex index;
    DirEntry* big = FindNamedEntry(t.root, "\\big", &index);
    ASSERT_NE(FindNamedEntry(t.root, "\\big\\f0001", &index), nullptr);  // big is indexed now
    std::vector<std::string> expected = BigChildren();
    auto children = [&] {
        std::vector<std::string> out;
        for (const DirEntry* c = big->firstChild; c; c = c->next) out.push_back(c->name);
        return out;
    };
    auto gone = [&](const std::string& name) { expected.erase(std::find(expected.begin(), expected.end(), name)); };

    // Delete-list rules: the exact twin, a file in other case, a folder by its exact name.
    RemoveListedEntries(t.root, "big", NameList({"twin", "F0007", "sub\\*.*", "f0007", "missing"}).c_str(), false, &index);
    gone("twin");
    gone("f0007");
    gone("sub");
    EXPECT_EQ(children(), expected);
    EXPECT_EQ(t.PathOf(FindNamedEntry(t.root, "\\big\\twin", &index)), "big\\Twin");
    EXPECT_EQ(t.PathOf(FindNamedEntry(t.root, "\\big\\sub\\X", &index)), "big\\Sub\\x");
    EXPECT_EQ(FindNamedEntry(t.root, "\\big\\f0007", &index), nullptr);

    // A new twin goes first, and is found first ignoring case.
    DirEntry* added = AddEntryByPath(t.root, "\\big\\twin", nullptr, &index);
    ASSERT_NE(added, nullptr);
    expected.insert(expected.begin(), "twin");
    EXPECT_EQ(FindNamedEntry(t.root, "\\big\\TWIN", &index), added);
    EXPECT_EQ(FindNamedEntry(t.root, "\\big\\Twin", &index)->name, std::string("Twin"));

    // A folder indexed and removed: whatever takes its memory later is found as itself.
    DirEntry* folder = AddEntryByPath(t.root, "\\big\\New\\", nullptr, &index);
    ASSERT_NE(AddEntryByPath(t.root, "\\big\\new\\a", nullptr, &index), nullptr);
    ASSERT_NE(FindNamedEntry(t.root, "\\big\\NEW\\A", &index), nullptr);
    RemoveEntry(folder, &index);
    for (int i = 0; i < 50; ++i) {
        std::string dir = "\\big\\d" + std::to_string(i) + "\\";
        ASSERT_NE(AddEntryByPath(t.root, dir.c_str(), nullptr, &index), nullptr);
        EXPECT_EQ(FindNamedEntry(t.root, (dir + "a").c_str(), &index), nullptr) << dir;
        expected.insert(expected.begin(), "d" + std::to_string(i));
    }
    EXPECT_EQ(FindNamedEntry(t.root, "\\big\\new\\a", &index), nullptr);
    EXPECT_EQ(children(), expected);
    EXPECT_EQ(big->childCount, expected.size());

    // Adding: files named again go, folders stay; then the root emptied.
    RemoveListedEntries(t.root, "big", NameList({"Twin", "TWIN", "d3", "f2999"}).c_str(), true, &index);
    gone("Twin");
    gone("twin");  // the one added: no TWIN, so the first ignoring case
    gone("f2999");
    EXPECT_EQ(children(), expected);
    RemoveListedEntries(t.root, nullptr, NameList({"*.*"}).c_str(), false, &index);
    EXPECT_EQ(t.root->firstChild, nullptr);
    ASSERT_NE(AddEntryByPath(t.root, "\\big\\", nullptr, &index), nullptr);
    EXPECT_EQ(AddEntryByPath(t.root, "\\big\\Sub\\x", nullptr, &index), nullptr);
}

// DeleteFiles on a large folder, many names in one list, against the model:
// the whole file as the model's tree writes it.
TEST(BulkEdits, DeletingManyNamesWritesWhatTheModelWrites) {
    testfs::TempDir dir;
    Bytes before = WideArchive();
    std::string path = dir / "wide.pak";
    ASSERT_TRUE(fixture::WriteFile(path, before));
    std::vector<std::string> names = {"big\\twin", "big\\Sub\\*.*", "BIG\\SUB\\X", "missing", "big\\f0000\\"};
    for (int i = kWide - 1; i >= 0; i -= 2) names.push_back((i % 4 == 1 ? "BIG\\F" : "big\\f") + F(i).substr(1));
    names.push_back("big\\f0002");
    names.push_back("big\\F0002");

    model::Tree expected = model::LoadTree(before);
    ASSERT_EQ(model::Delete(expected, names, before.size()).code, 0);
    ASSERT_EQ(DeleteArchiveEntries(path.c_str(), NameList(names).c_str()), 0);
    Bytes after = Read(path);
    EXPECT_TRUE(after == Written(expected)) << "the written archive differs from the model's";
    EXPECT_LT(after.size(), before.size() * 2 / 3);
}

// PackFiles adding into and replacing in a large folder, with twins named in
// both cases, against the model entry by entry.
TEST(BulkEdits, PackingManyNamesWritesWhatTheModelWrites) {
    testfs::TempDir dir;
    Bytes before = WideArchive();
    std::string path = dir / "wide.pak", src = dir / "src", scratch = dir / "extracted";
    ASSERT_TRUE(fixture::WriteFile(path, before));
    std::vector<std::string> names = {"big\\", "big\\twin", "big\\TWIN", "big\\sub\\new", "big\\Sub\\X", "big\\h\\"};
    for (int i = 0; i < kWide; i += 15) names.push_back("big\\" + (i % 2 ? "F" + F(i).substr(1) : F(i)));
    for (int i = 0; i < kWide; i += 20) names.push_back("big\\g" + std::to_string(i));
    names.push_back("big\\h\\x");  // into a folder this call added
    for (const char* folder : {"", "/big", "/big/sub", "/big/Sub", "/big/h"}) ASSERT_EQ(mkdir((src + folder).c_str(), 0755), 0);
    for (const std::string& name : names) {
        if (name.back() == '\\') continue;
        ASSERT_TRUE(fixture::WriteFile(fuzzdrive::SourcePath(src, name), Bytes(name.begin(), name.end())));
    }
    struct stat archive;
    ASSERT_EQ(stat(path.c_str(), &archive), 0);
    fuzzdrive::SettleSources(src, 7, {}, archive);
    std::vector<model::Source> sources;
    for (const std::string& name : names) sources.push_back(fuzzdrive::ProbeSource(fuzzdrive::SourcePath(src, name), archive));
    model::Tree expected = model::LoadTree(before);
    ASSERT_EQ(model::Pack(expected, true, nullptr, names, sources, before.size()).code, 0);
    ASSERT_EQ(PackArchive(path.c_str(), nullptr, src.c_str(), NameList(names).c_str()), 0);
    EXPECT_EQ(fuzzdrive::CheckWritten(path, expected, scratch), "");
}
