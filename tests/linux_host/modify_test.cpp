// Adding and deleting as a Linux host does: the -1 handle, SrcPath ending
// with "/", AddList folders ending with "/" before their contents, SubPath
// without outer "/", whole folders deleted as "dir/*.*"; then the host's
// listing of the result.
#include <filesystem>

#include "tests/abi/harness.h"
#include "tests/linux_host/linux_host.h"
#include "tests/support/payloads.h"

using namespace abi;
using namespace linux_host;
using fixture::Archive;
using fixture::Bytes;

namespace {

// Lists through the wide functions, Browse's default, and keeps only the names, in the host's
// listing order.
std::vector<std::string> Names(const std::string& archive) {
    std::vector<std::string> names;
    for (const Row& r : Browse(archive)) names.push_back(r.name);
    return names;
}

// A source tree on disk; a name ending in "/" is a folder. Times are set once
// everything is made, so that folders keep theirs.
struct Source {
    // A name ending in "/" makes a folder, whose contents are ignored.
    const char* name;
    Bytes contents;
    // Seconds since 1970 (UTC), applied by SetUnixTime.
    int64_t time;
    // Octal permission bits, handed as they are to std::filesystem::permissions.
    int permissions;
};

// The first pass makes everything in list order, so a folder must come before the entries inside
// it. Only then are times and permissions set, since writing a file into a folder would move that
// folder's time. It returns the folder with a trailing "/", the form the host gives as SrcPath.
std::string MakeSources(const TempDir& dir, const char* folder, const std::vector<Source>& sources) {
    std::string src = dir / folder;
    MakeDir(src);
    for (const Source& s : sources) {
        std::string path = src + "/" + s.name;
        if (path.back() == '/') {
            MakeDir(path);
        } else {
            fixture::WriteFile(path, s.contents);
        }
    }
    // Setting permissions after the time does not move the last-write time, so each time set here
    // holds.
    for (const Source& s : sources) {
        std::string path = src + "/" + s.name;
        SetUnixTime(path, s.time);
        std::filesystem::permissions(path, std::filesystem::perms(s.permissions));
    }
    return src + "/";
}

// docs{notes.txt, sub{deep.bin}}, top.txt
Bytes Existing() {
    Archive a;
    // Each AddData result is the data position that the File records below refer to.
    uint64_t n = a.AddData("old notes"), d = a.AddData("deep"), t = a.AddData("top");
    // The counts give each level's children: the root holds docs and top.txt, docs holds notes.txt
    // and sub, and sub holds deep.bin.
    a.directory.Root("", 2)
        .Dir("docs", 2)
        .File("notes.txt", n, 9, 9, 0)
        .Dir("sub", 1)
        .File("deep.bin", d, 4, 4, 0)
        .File("top.txt", t, 3, 3, 0);
    return a.Build();
}

}  // namespace

ABI_TEST(pack_new_archive_then_list_and_extract_it) {
    TempDir dir;
    const std::vector<Source> sources = {
        {"top.txt", fixture::Text(3000), 1600000000, 0644},
        {"ro.txt", Bytes(10, 'r'), 1600000100, 0444},
        {"dir/", {}, 1500000000, 0700},
        {"dir/a.bin", fixture::Noise(2000, 9), 1600000200, 0644},
        {"dir/sub/", {}, 1500000100, 0755},
        {"dir/sub/b.txt", Bytes(), 1600000300, 0600},
    };
    std::string src = MakeSources(dir, "src", sources);
    std::string path = dir / "new.pak";
    // A null subPath packs at the root, and each folder is listed with its "/" before its
    // contents.
    CHECK_EQ(CopyIn(path, nullptr, src, {"top.txt", "ro.txt", "dir/", "dir/a.bin", "dir/sub/", "dir/sub/b.txt"}), 0);

    // Within each folder the listing is the reverse of the AddList order: the root got top.txt,
    // ro.txt, dir and shows dir, ro.txt, top.txt, so each added entry lands before those already
    // there. Modes come back only as 0755 folders and 0644 or 0444 files: 0700 shows as 0755 and
    // 0600 as 0644.
    struct {
        const char* name;
        int mode;
        int64_t time;
        size_t source;
    } expected[] = {
        {"dir", kDirectory | 0755, 1500000000, 2},
        {"dir/sub", kDirectory | 0755, 1500000100, 4},
        {"dir/sub/b.txt", kRegular | 0644, 1600000300, 5},
        {"dir/a.bin", kRegular | 0644, 1600000200, 3},
        {"ro.txt", kRegular | 0444, 1600000100, 1},
        {"top.txt", kRegular | 0644, 1600000000, 0},
    };
    std::vector<Row> rows = Browse(path);
    CHECK_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size() && i < std::size(expected); ++i) {
        CHECK_EQ(rows[i].name, expected[i].name);
        CHECK_EQ(rows[i].attr, expected[i].mode);
        CHECK_EQ(int64_t(rows[i].time), expected[i].time);
        // The source index ties each row to its source, so the unpacked size must equal that
        // file's length.
        CHECK_EQ(size_t(rows[i].unp), sources[expected[i].source].contents.size());
    }

    std::string out = dir / "out";
    MakeDir(out);
    CHECK_EQ(Extract(path, out), 0);
    for (const Source& s : sources) {
        std::string dest = out + "/" + s.name;
        // Folders, whose paths end in "/", are checked only for their time, which Extract applies
        // once it is done.
        if (dest.back() != '/') CHECK(Contents(dest) == s.contents);
        CHECK_EQ(LastWriteUnix(dest), s.time);
    }
}

ABI_TEST(pack_into_sub_folders_of_an_existing_archive) {
    TempDir dir;
    std::string path = dir / "a.pak";
    CHECK(fixture::WriteFile(path, Existing()));
    std::string src = MakeSources(dir, "src", {{"NOTES.txt", Bytes(5, 'n'), 1600000000, 0644},
                                               {"new.txt", Bytes(3, 'w'), 1600000100, 0644},
                                               {"more/", {}, 1500000000, 0755},
                                               {"more/x.txt", Bytes(1, 'x'), 1600000200, 0644}});
    // SubPath has no outer "/". The new entries go in front of deep.bin, more before new.txt, as
    // in the first test.
    CHECK_EQ(CopyIn(path, "docs/sub", src, {"new.txt", "more/", "more/x.txt"}), 0);
    // The name differs from notes.txt only in case, yet it replaces that entry in its place, and
    // the listing takes the new spelling.
    CHECK_EQ(CopyIn(path, "docs", src, {"NOTES.txt"}), 0);  // replaces notes.txt
    CHECK(Names(path) == (std::vector<std::string>{"docs", "docs/NOTES.txt", "docs/sub", "docs/sub/more",
                                                   "docs/sub/more/x.txt", "docs/sub/new.txt", "docs/sub/deep.bin",
                                                   "top.txt"}));
    std::string out = dir / "out";
    MakeDir(out);
    CHECK_EQ(Extract(path, out), 0);
    CHECK(Contents(out + "/docs/NOTES.txt") == Bytes(5, 'n'));
    CHECK(Contents(out + "/docs/sub/more/x.txt") == Bytes(1, 'x'));
    CHECK(Contents(out + "/docs/sub/deep.bin") == (Bytes{'d', 'e', 'e', 'p'}));
    // Nothing besides the archive, the output and the sources is left in the folder.
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "out", "src"}));
}

ABI_TEST(delete_files_and_whole_folders) {
    TempDir dir;
    std::string path = dir / "a.pak";
    struct {
        std::initializer_list<const char*> names;
        std::vector<std::string> left;
    } cases[] = {
        {{"docs/sub/*.*"}, {"docs", "docs/notes.txt", "top.txt"}},
        {{"docs/*.*", "top.txt"}, {}},
        {{"docs/sub/deep.bin", "docs/notes.txt"}, {"docs", "docs/sub", "top.txt"}},
    };
    // Each case starts again from the same archive.
    for (auto& c : cases) {
        CHECK(fixture::WriteFile(path, Existing()));
        CHECK_EQ(DeleteFrom(path, c.names), 0);
        CHECK(Names(path) == c.left);
    }
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"a.pak"});
}

// Linux names may hold "\", "*" and "?": the host's paths are taken as they are.
ABI_TEST(paths_with_backslashes_and_wildcards_are_taken_literally) {
    TempDir dir;
    // The folder name holds a literal backslash, and ab.txt is there so that a wildcard reading of
    // "a*.txt" would pick up a second file.
    std::string src = MakeSources(dir, "src\\dir", {{"a*.txt", Bytes(5, 's'), 1600000000, 0644},
                                                    {"ab.txt", Bytes(7, 'b'), 1600000100, 0644}});
    std::string path = dir / "my\\archive.pak";
    CHECK_EQ(CopyIn(path, nullptr, src, {"a*.txt"}), 0);
    std::vector<Row> rows = Browse(path);
    // A single row shows that "a*.txt" matched only itself.
    CHECK_EQ(rows.size(), size_t(1));
    if (rows.size() == 1) CHECK_EQ(rows[0].time, 1600000000);
    std::string out = dir / "out\\put";
    MakeDir(out);
    CHECK_EQ(Extract(path, out), 0);
    CHECK(Contents(out + "/a*.txt") == Bytes(5, 's'));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"my\\archive.pak", "out\\put", "src\\dir"}));
}
