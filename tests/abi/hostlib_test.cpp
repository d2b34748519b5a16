// The host library the ABI tests, pak and the fuzz drivers stand on: scratch
// folders that go whole and touch nothing outside, name lists as the exports
// read them, and a plugin file that cannot be loaded said as such.
#include "hostlib/files.h"
#include "hostlib/plugin.h"
#include "tests/abi/harness.h"
#include "tests/abi/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace abi;
using fixture::Bytes;

namespace {

#if defined(_WIN32)
bool LinkFolder(const std::string& target, const std::string& link) {
    return CreateSymbolicLinkA(link.c_str(), target.c_str(), 1 /* a folder */) != 0 &&
           (GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
#else
bool LinkFolder(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}
#endif

}  // namespace

// Read-only files and folders inside go too; what a link leads to stays, and
// so does a read-only folder outside as it was.
ABI_TEST(hostlib_scratch_folders_go_whole_and_alone) {
    TempDir outside;
    std::string kept = outside / "kept";
    CHECK(MakeDir(kept));
    CHECK(fixture::WriteFile(JoinPath(kept, "file"), Bytes{'k'}));
    CHECK(SetReadOnly(JoinPath(kept, "file"), true));
#if !defined(_WIN32)
    CHECK(chmod(kept.c_str(), 0500) == 0);
#endif
    std::string path;
    {
        hostlib::ScratchDir scratch("pakabi-");
        path = scratch.path();
        CHECK(!path.empty());
        CHECK(IsDir(path));
#if !defined(_WIN32)
        struct stat st;
        CHECK(stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700);
#endif
        std::string deep = scratch / "a";
        CHECK(MakeDir(deep));
        CHECK(MakeDir(JoinPath(deep, "b")));
        CHECK(fixture::WriteFile(JoinPath(JoinPath(deep, "b"), "f"), Bytes(10, 'f')));
        CHECK(fixture::WriteFile(JoinPath(deep, "ro"), Bytes(3, 'r')));
        CHECK(SetReadOnly(JoinPath(deep, "ro"), true));
        CHECK(SetReadOnly(JoinPath(deep, "b"), true));
#if !defined(_WIN32)
        CHECK(chmod(deep.c_str(), 0500) == 0);  // not even writable
#endif
        LinkFolder(kept, scratch / "link");  // where the system makes such links (not Wine 8)
    }
    CHECK(!Exists(path));
    CHECK(FolderNames(kept) == std::vector<std::string>{"file"});
    CHECK(IsReadOnly(JoinPath(kept, "file")));
#if !defined(_WIN32)
    struct stat st;
    CHECK(stat(kept.c_str(), &st) == 0 && (st.st_mode & 0777) == 0500);
#endif
}

ABI_TEST(hostlib_folder_names_come_sorted) {
    TempDir dir;
    for (const char* name : {"b", "a", "c.txt", "B2"}) CHECK(fixture::WriteFile(dir / name, Bytes{'x'}));
    CHECK(MakeDir(dir / "d"));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"B2", "a", "b", "c.txt", "d"}));
    CHECK(FolderNames(dir / "missing").empty());
}

ABI_TEST(hostlib_name_lists_end_with_an_empty_name) {
    CHECK_EQ(NameList({"a", "dir\\b"}), std::string("a\0dir\\b\0\0", 9));
    CHECK_EQ(NameList({}), std::string("\0", 1));
    CHECK_EQ(hostlib::NameList(std::vector<std::string>{"x"}), std::string("x\0\0", 3));
}

ABI_TEST(hostlib_a_plugin_that_does_not_load_is_said_so) {
    TempDir dir;
    CHECK(fixture::WriteFile(dir / "fake.wcx", Bytes(100, 'x')));
    for (const std::string& path : {dir / "missing.wcx", dir / "fake.wcx"}) {
        WcxExports exports = {};
        std::string error;
        CHECK(!hostlib::LoadPlugin(path, &exports, &error));
        CHECK(!error.empty());
    }
}
