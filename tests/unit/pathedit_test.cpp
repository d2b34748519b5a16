// Editing the tree by path: lookups, additions, removals and the host's lists.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/pathedit.h"
#include "tests/unit/modify_test_util.h"
#include "tests/unit/tree_paths.h"

using fixture::Records;
using modtest::NameList;
using testtree::Paths;

namespace {

// Owns one entry tree for a test, either loaded from records or as a lone directory root. The
// destructor frees the root's children with FreeEntryTree and then the root itself, so tests may
// add and remove entries below the root but must keep the same root.
struct Tree {
    DirEntry* root = nullptr;
    explicit Tree(const Records& r) {
        // The records become a stream that LoadEntries reads, with its first two arguments null;
        // the stream is closed as soon as the tree is built.
        FILE* f = testfs::StreamOf(r.bytes);
        root = LoadEntries(nullptr, nullptr, f);
        fclose(f);
    }
    // An empty tree: a fresh entry flagged as a directory, so AddEntryByPath has a folder to put
    // children in.
    Tree() : root(NewEntry()) { root->flags = ENTRY_DIRECTORY; }
    ~Tree() {
        FreeEntryTree(root->firstChild);
        FreeEntry(root);
    }
};

// docs{readme.txt, Sub{x}}, a.bin, B.BIN
Records Sample() {
    // Each directory's count says how many of the entries after it are its children: the root
    // takes docs, a.bin and B.BIN; docs takes readme.txt and Sub; Sub takes x.
    Records r;
    r.Root("", 3).Dir("docs", 2).File("readme.txt", 48, 1, 1).Dir("Sub", 1).File("x", 48, 1, 1);
    r.File("a.bin", 48, 1, 1).File("B.BIN", 48, 1, 1);
    return r;
}

// Links agree both ways, first children have no prev, counts match chains.
void ExpectInvariants(const DirEntry* root) {
    // NextEntry walks the whole tree from the root, so every directory's chain of children is
    // checked once.
    for (const DirEntry* d = root; d; d = NextEntry(d)) {
        uint32_t n = 0;
        const DirEntry* before = nullptr;
        // before starts null, so the first child must have a null prev; each later child must
        // point back to the sibling just before it.
        for (const DirEntry* c = d->firstChild; c; before = c, c = c->next, ++n) {
            ASSERT_EQ(c->parent, d);
            ASSERT_EQ(c->prev, before);
        }
        // The directory's stored count must equal the length of its chain; the root has no name,
        // so the failure message names it as the root.
        ASSERT_EQ(d->childCount, n) << (d->name ? d->name : "(root)");
    }
}

}  // namespace

TEST(LastComponent, KeepsTheTrailingBackslash) {
    struct {
        const char* path;
        const char* last;
    } cases[] = {
        {"\\docs\\readme.txt", "readme.txt"}, {"\\docs\\sub\\", "sub\\"}, {"\\a", "a"},
        {"\\\\", "\\"},                       {"ab", "ab"},               {"", ""},
    };
    // The result starts after the last backslash that has text after it, so a trailing backslash
    // stays: "\\docs\\sub\\" gives "sub\\". A path with no backslash comes back whole, and an
    // empty one comes back empty.
    for (auto& c : cases) EXPECT_STREQ(LastComponent(c.path), c.last) << c.path;
}

TEST(FindEntryByPath, MatchesComponentsIgnoringCaseOfAsciiOnly) {
    Tree t(Sample());
    DirEntry* docs = t.root->firstChild;
    // readme.txt is docs' first child, so Sub is the one after it.
    DirEntry* sub = docs->firstChild->next;
    struct {
        const char* path;
        const DirEntry* found;
    } cases[] = {
        {"\\", t.root},
        {"\\docs", docs},
        {"\\docs\\", docs},
        {"\\DOCS\\README.TXT", docs->firstChild},
        {"\\docs\\sub\\X", sub->firstChild},
        {"\\b.bin", docs->next->next},
        {"\\docs\\missing", nullptr},
        {"\\docs\\readme.txt\\x", nullptr},  // nothing below a file
        {"\\\\docs", nullptr},
        {"docs", nullptr},  // the root's empty name comes first
    };
    // Only a path beginning with one backslash matches. A doubled backslash or a path without the
    // leading separator finds nothing, and nothing is found below a file.
    for (auto& c : cases) EXPECT_EQ(FindEntryByPath(t.root, c.path), c.found) << c.path;

    Records high;
    high.Root("", 1).File("\xE9t\xE9", 48, 0, 0);
    Tree h(high);
    // Only the t changes case here and it matches; the high bytes are not folded, so changing
    // their case finds nothing.
    EXPECT_NE(FindEntryByPath(h.root, "\\\xE9T\xE9"), nullptr);
    EXPECT_EQ(FindEntryByPath(h.root, "\\\xC9t\xC9"), nullptr);
}

// Paths name entries as the listing shows them: below a named root, with
// the root's name first.
TEST(FindEntryByPath, ANamedRootIsTheFirstComponent) {
    // The root is named "base". The bare "\\" still finds it, but a child must be reached through
    // "\\base\\" and never directly below "\\".
    Records r;
    r.Root("base", 2).File("f", 48, 1, 1).Dir("d", 0);
    Tree t(r);
    DirEntry* f = t.root->firstChild;
    struct {
        const char* path;
        const DirEntry* found;
    } cases[] = {
        {"\\", t.root}, {"\\base", t.root}, {"\\BASE\\", t.root}, {"\\base\\f", f},
        {"\\base\\d\\", f->next}, {"\\f", nullptr}, {"base\\f", nullptr}, {"\\\\base\\f", nullptr},
    };
    for (auto& c : cases) {
        EXPECT_EQ(FindEntryByPath(t.root, c.path), c.found) << c.path;
        EXPECT_EQ(FindNamedEntry(t.root, c.path), c.found) << c.path;
    }
    // The folder d is reached through the root's name, so the new entry's parent is d.
    EXPECT_EQ(AddEntryByPath(t.root, "\\base\\d\\new")->parent, f->next);
    // Listed names also start with the root's name: "base\\f" removes f, while "f" alone names
    // nothing.
    RemoveListedEntries(t.root, nullptr, NameList({"base\\f", "f"}).c_str(), false);
    EXPECT_EQ(Paths(t.root), (std::vector<std::string>{"base\\d", "base\\d\\new"}));
    // "*.*" below the named root removes everything under it but keeps the root itself.
    RemoveListedEntries(t.root, nullptr, NameList({"base\\*.*"}).c_str(), false);
    EXPECT_EQ(t.root->firstChild, nullptr);
}

TEST(FindNamedEntry, AnExactMatchWinsOverOneIgnoringCase) {
    Records r;
    // The root holds a.txt, A.txt, D{x} and d{X}, in that order, so every lookup that ignores case
    // has two candidates.
    r.Root("", 4).File("a.txt", 48, 1, 1).File("A.txt", 48, 1, 1).Dir("D", 1).File("x", 48, 1, 1).Dir("d", 1).File("X", 48, 1, 1);
    Tree t(r);
    DirEntry* lower = t.root->firstChild;
    DirEntry* upper = lower->next;
    DirEntry* bigD = upper->next;
    DirEntry* smallD = bigD->next;
    struct {
        const char* path;
        const DirEntry* found;
    } cases[] = {
        {"\\a.txt", lower},         {"\\A.txt", upper},
        {"\\A.TXT", lower},         {"\\d\\X", smallD->firstChild},
        {"\\D\\x", bigD->firstChild}, {"\\d\\x", bigD->firstChild},  // no exact path: the first ignoring case
        {"\\d\\", smallD},          {"\\missing", nullptr},
    };
    // An exact match is preferred. "\\A.TXT" has no exact match, so the first entry ignoring case,
    // a.txt, is found. "\\d\\x" has no exact full path, so the first folder ignoring case, D, is
    // searched.
    for (auto& c : cases) EXPECT_EQ(FindNamedEntry(t.root, c.path), c.found) << c.path;
    // A new entry goes into the folder named exactly.
    DirEntry* added = AddEntryByPath(t.root, "\\d\\new");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->parent, smallD);
}

TEST(IsPlainName, RefusesWhatCouldLeaveItsFolder) {
    const char* plain[] = {"a", "a\\b", "a/b/", "dir\\", "*.*", "a\\*.*", "x..y", ".hidden", "a.", "ab*cd", "C"};
    const char* not_plain[] = {"",  "\\a", "/a",   "C:",     "C:x",  "c:\\x", "a\\\\b", "a//b", ".",
                               "..", "...", ". .", "a\\..", "..\\a", " ",     "a\\ \\b", "\\"};
    // Names with separators, wildcards or inner dots are plain. Empty names, leading separators,
    // drive prefixes, doubled separators, dot-only or blank components and a lone backslash are
    // refused.
    for (const char* n : plain) EXPECT_TRUE(IsPlainName(n)) << n;
    for (const char* n : not_plain) EXPECT_FALSE(IsPlainName(n)) << n;
}

TEST(AddEntryByPath, PutsNewEntriesFirstAndCountsThem) {
    Tree t(Sample());
    DirEntry* docs = t.root->firstChild;
    // A trailing backslash makes the new entry a folder with NEW_DIR_FLAGS; its stored name has no
    // separator, hence length 3.
    DirEntry* dir = AddEntryByPath(t.root, "\\docs\\New\\");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->flags, NEW_DIR_FLAGS);
    EXPECT_STREQ(dir->name, "New");
    EXPECT_EQ(dir->nameLength, 3u);
    EXPECT_EQ(docs->firstChild, dir);
    // The entry is linked first among docs' children, and docs' count goes from 2 to 3.
    EXPECT_EQ(docs->childCount, 3u);

    // The folder "New" is found again with different case and no trailing backslash, so the file
    // gets flags 0.
    DirEntry* file = AddEntryByPath(t.root, "\\DOCS\\new\\f.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->flags, 0u);
    EXPECT_EQ(file->parent, dir);

    // The same path again: a second entry, found from now on.
    DirEntry* again = AddEntryByPath(t.root, "\\docs\\new\\F.TXT");
    ASSERT_NE(again, nullptr);
    // Adding the same path again makes a second entry in front of the first. Lookups return the
    // first match in the chain, so from now on they find the newer entry.
    EXPECT_EQ(again->next, file);
    EXPECT_EQ(FindEntryByPath(t.root, "\\docs\\new\\f.txt"), again);
    ExpectInvariants(t.root);
}

TEST(AddEntryByPath, AddsNothingWithoutAPlaceForIt) {
    Tree t(Sample());
    std::vector<std::string> before = Paths(t.root);
    // A backslash plus PATH_LIMIT characters is one longer than the limit.
    std::string tooLong = "\\" + std::string(PATH_LIMIT, 'n');
    const char* paths[] = {
        "\\missing\\f",          // no such directory
        "\\docs\\readme.txt\\f",  // a file gets no children
        "\\\\f",                 // an empty sub-path names nothing
        "\\",                    // no component at all
        tooLong.c_str(),
    };
    for (const char* p : paths) {
        // noMemory starts true, and each of these refusals must clear it, because none of them
        // comes from a failed allocation.
        bool noMemory = true;
        EXPECT_EQ(AddEntryByPath(t.root, p, &noMemory), nullptr) << p;
        EXPECT_FALSE(noMemory);
    }
    EXPECT_EQ(Paths(t.root), before);
    ExpectInvariants(t.root);
    // The longest path that fits is taken: as long as a listing shows.
    EXPECT_NE(AddEntryByPath(t.root, tooLong.substr(0, PATH_LIMIT).c_str()), nullptr);
}

// The folders missing on a path's way are made, below the deepest that is
// there as AddEntryByPath finds it; none below a file, nor in front of a
// root whose name every path begins with.
TEST(MakeParentFolders, MakesWhatIsMissingOnTheWay) {
    Records named;
    // A root named "top" with one empty folder d, for the named-root cases.
    named.Root("top", 1).Dir("d", 0);
    const struct {
        const char* what;
        bool namedRoot;
        const char* path;
        Way way;
        std::vector<std::string> made;
    } cases[] = {
        {"all there, in other case", false, "\\DOCS\\sub\\new", Way::Ready, {}},
        {"one missing", false, "\\docs\\new\\f", Way::Ready, {"docs\\new"}},
        {"two, for a folder", false, "\\docs\\Sub\\y\\z\\f\\", Way::Ready, {"docs\\Sub\\y", "docs\\Sub\\y\\z"}},
        {"from the root", false, "\\n\\m\\f", Way::Ready, {"n", "n\\m"}},
        {"below a file", false, "\\a.bin\\n\\f", Way::Blocked, {}},
        {"a named root", true, "\\top\\n\\f", Way::Ready, {"top\\n"}},
        {"not below the named root", true, "\\other\\n\\f", Way::Blocked, {}},
    };
    for (auto& c : cases) {
        Tree t(c.namedRoot ? named : Sample());
        std::vector<std::string> before = Paths(t.root);
        std::vector<DirEntry*> made;
        // The same FolderIndex goes to MakeParentFolders and later to AddEntryByPath, which then
        // finds the folders just made.
        FolderIndex index;
        // Way::Blocked (below a file, or outside the named root) must make nothing and leave the
        // tree as it was. Way::Ready lists the made folders from the shallowest down.
        EXPECT_EQ(MakeParentFolders(t.root, c.path, &made, &index), c.way) << c.what;
        std::vector<std::string> madePaths;
        for (DirEntry* e : made) {
            EXPECT_EQ(e->flags, NEW_DIR_FLAGS) << c.what;
            madePaths.push_back(testtree::PathOf(e));
        }
        EXPECT_EQ(madePaths, c.made) << c.what;
        if (c.way == Way::Blocked) {
            EXPECT_EQ(Paths(t.root), before) << c.what;
        }
        // The entry then goes into the last folder made.
        if (c.way == Way::Ready && !made.empty()) {
            // The last folder made is the deepest, so the entry for the full path becomes its
            // child.
            DirEntry* entry = AddEntryByPath(t.root, c.path, nullptr, &index);
            ASSERT_NE(entry, nullptr) << c.what;
            EXPECT_EQ(entry->parent, made.back()) << c.what;
        }
        ExpectInvariants(t.root);
    }
}

TEST(RemoveEntry, RelinksSiblingsAndParent) {
    Tree t(Sample());
    DirEntry* docs = t.root->firstChild;
    // After removing readme.txt, Sub becomes docs' first child.
    RemoveEntry(docs->firstChild);  // first child: the next one takes its place
    EXPECT_STREQ(docs->firstChild->name, "Sub");
    // a.bin sits between docs and B.BIN, so this removes a middle child.
    RemoveEntry(t.root->firstChild->next);  // a middle child
    EXPECT_EQ(Paths(t.root), (std::vector<std::string>{"docs", "docs\\Sub", "docs\\Sub\\x", "B.BIN"}));
    // Sub is docs' only child. Removing it takes x too and leaves docs with no children and a
    // count of 0.
    RemoveEntry(docs->firstChild);  // the only child, with its subtree
    EXPECT_EQ(docs->firstChild, nullptr);
    EXPECT_EQ(docs->childCount, 0u);
    // A null entry is accepted and changes nothing.
    RemoveEntry(nullptr);
    ExpectInvariants(t.root);
}

TEST(RemoveListedEntries, RemovesWhatTheListNames) {
    struct Case {
        const char* what;
        const char* subPath;
        std::string names;
        bool keepDirectories;
        std::vector<std::string> left;
    } cases[] = {
        {"files in any case", nullptr, NameList({"A.BIN", "docs\\README.TXT", "nothing"}), false,
         {"docs", "docs\\Sub", "docs\\Sub\\x", "B.BIN"}},
        {"a whole folder, with names inside it before and after", nullptr,
         NameList({"docs\\Sub\\x", "docs\\*.*", "docs\\readme.txt"}), false, {"a.bin", "B.BIN"}},
        {"a folder by its trailing separator", nullptr, NameList({"docs\\Sub\\"}), false,
         {"docs", "docs\\readme.txt", "a.bin", "B.BIN"}},
        {"directories kept, files below them removed", nullptr, NameList({"docs\\", "docs\\Sub/", "docs\\Sub\\x"}), true,
         {"docs", "docs\\readme.txt", "docs\\Sub", "a.bin", "B.BIN"}},
        {"forward slashes", nullptr, NameList({"docs/Sub/*.*", "docs/readme.txt"}), false, {"docs", "a.bin", "B.BIN"}},
        {"relative to a sub-path", "docs", NameList({"readme.txt", "a.bin"}), false,
         {"docs", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"an empty sub-path names nothing", "", NameList({"docs", "a.bin"}), false,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"the first name empty", nullptr, std::string(2, '\0') + "a.bin", false,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"a name too long for the buffer", nullptr, NameList({(std::string(PATH_LIMIT, 'x') + "\\*.*").c_str()}), false,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"the root: everything under it", nullptr, NameList({"*.*"}), false, {}},
        {"the folder a sub-path names", "docs", NameList({"*.*"}), false, {"a.bin", "B.BIN"}},
        // Only "*.*" after a separator names a folder; any other "*" is part of a name.
        {"stars in names are literal", nullptr, NameList({"*.c", "docs\\*.c", "a*cd", "*", "docs*.*", "?.bin"}), false,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"names that could leave their folder name nothing", nullptr,
         NameList({"\\*.*", "\\a.bin", "..", "docs\\..\\a.bin", "docs\\\\readme.txt", "C:a.bin", "c:\\a.bin", ". .",
               "docs\\.\\readme.txt"}),
         false, {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
        {"adding replaces files, never folders", nullptr, NameList({"docs", "DOCS\\sub", "docs\\*.*", "a.bin"}), true,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "B.BIN"}},
        {"adding to a sub-path that is not plain removes nothing", "docs\\..", NameList({"a.bin"}), true,
         {"docs", "docs\\readme.txt", "docs\\Sub", "docs\\Sub\\x", "a.bin", "B.BIN"}},
    };
    // Each case starts from a fresh Sample tree. The sub-path, when given, is where the names
    // start. keepDirectories stops folders from being removed, while files named below them still
    // go.
    for (Case& c : cases) {
        Tree t(Sample());
        RemoveListedEntries(t.root, c.subPath, c.names.c_str(), c.keepDirectories);
        EXPECT_EQ(Paths(t.root), c.left) << c.what;
        ExpectInvariants(t.root);
    }
}

// A folder whose path is as long as a listing shows is named with a suffix
// beyond that length: "\*.*" or a separator still name it; a path one longer
// names nothing.
TEST(RemoveListedEntries, TheLongestFolderPathsWithTheirSuffixes) {
    const std::string longest = std::string(PATH_LIMIT - 1, 'x');
    for (const std::string& name : {longest + "\\*.*", longest + "/*.*", longest + "\\", longest}) {
        Tree t;
        DirEntry* folder = AddEntryByPath(t.root, ("\\" + longest).c_str());
        ASSERT_NE(folder, nullptr);
        // Added without a trailing backslash, the entry is made a file; setting the directory flag
        // lets the folder suffixes apply.
        folder->flags = ENTRY_DIRECTORY;
        ASSERT_NE(AddEntryByPath(t.root, "\\kept"), nullptr);
        // The second name is one character longer and must name nothing, so only "kept" remains.
        RemoveListedEntries(t.root, nullptr, NameList({name.c_str(), (longest + "x\\*.*").c_str()}).c_str(), false);
        EXPECT_EQ(Paths(t.root), std::vector<std::string>{"kept"}) << name.size();
        ExpectInvariants(t.root);
    }
}

TEST(RemoveListedEntries, WideAndDeepTreesCostNoStack) {
    Tree wide;
    const int width = 1000000;
    // New entries go first, so "last", added first, ends up at the very end of a million-entry
    // chain.
    for (int i = 0; i < width; ++i) ASSERT_NE(AddEntryByPath(wide.root, i ? "\\f" : "\\last"), nullptr);
    // The name matches ignoring case and removes only "last", the entry at the far end of the
    // chain.
    RemoveListedEntries(wide.root, nullptr, NameList({"LAST"}).c_str(), false);
    EXPECT_EQ(wide.root->childCount, uint32_t(width - 1));
    RemoveListedEntries(wide.root, nullptr, NameList({"*.*"}).c_str(), false);
    EXPECT_EQ(wide.root->firstChild, nullptr);

    Tree deep;
    ASSERT_NE(AddEntryByPath(deep.root, "\\d\\"), nullptr);
    DirEntry* at = deep.root->firstChild;
    // The chain is built by hand, one folder per level and 100000 levels deep, so removing d must
    // handle the full depth within the test's stack.
    for (int i = 0; i < 100000; ++i) {
        DirEntry* child = NewEntry();
        child->flags = ENTRY_DIRECTORY;
        child->parent = at;
        at->firstChild = child;
        at->childCount = 1;
        at = child;
    }
    RemoveListedEntries(deep.root, nullptr, NameList({"d\\*.*"}).c_str(), false);
    // Removing the whole chain leaves the root with no child and a count of 0.
    EXPECT_EQ(deep.root->firstChild, nullptr);
    EXPECT_EQ(deep.root->childCount, 0u);
}
