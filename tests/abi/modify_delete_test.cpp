// Deleting through the export as a host does: folders, the archive's
// attributes, leftovers beside it, cancelling.
#include "tests/abi/harness.h"
#include "tests/abi/host.h"

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

// docs{a, sub{b}}, c
Bytes Sample() {
    // The counts passed to Root and Dir (2, 2, 1) match the children each one gets: c, then a and
    // sub under docs, then b under sub. Each File gives its data offset, packed size, unpacked
    // size and method 0, so all three files are stored as they are.
    Archive a;
    uint64_t x = a.AddData("aaaa");
    uint64_t y = a.AddData("bb");
    uint64_t z = a.AddData("c");
    a.directory.Root("", 2).Dir("docs", 2).File("a", x, 4, 4, 0).Dir("sub", 1).File("b", y, 2, 2, 0).File("c", z, 1, 1, 0);
    return a.Build();
}

// Counts progress callbacks across one Delete; it is reset just before the callback is installed.
int g_calls = 0;
// Returning 0 on the second call asks the export to stop, so the first piece goes through and the
// cancel comes mid-operation.
int WCX_API CancelAtSecond(char*, int) { return ++g_calls == 2 ? 0 : 1; }

}  // namespace

ABI_TEST(delete_folders_and_files_by_either_separator) {
    TempDir dir;
    std::string path = dir / "a.pak";
    struct {
        std::initializer_list<const char*> names;
        std::vector<std::string> left;
    } cases[] = {
        {{"docs\\sub\\*.*", "C"}, {"docs", "docs\\a"}},
        {{"docs/sub/b", "docs/a"}, {"docs", "docs\\sub", "c"}},
        {{"*.*"}, {}},
        // Only "*.*" after a separator names a folder; names that could leave it name nothing.
        {{"*.c", "docs\\*.c", "d*", "?", "docs*.*", "\\*.*", "..", "docs\\..\\c", "C:c", "docs\\\\a"},
         {"docs", "docs\\a", "docs\\sub", "docs\\sub\\b", "c"}},
    };
    // The archive is rewritten before each case, so every case starts from the full Sample tree.
    for (auto& c : cases) {
        CHECK(fixture::WriteFile(path, Sample()));
        // Delete reports 0 even when no name matches anything, as the last case shows.
        CHECK_EQ(Delete(path, c.names), 0);
        CHECK(ListedNames(path) == c.left);
    }
    // No temporary file is left beside the archive after any of the rewrites.
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"a.pak"});
}

ABI_TEST(delete_keeps_attributes_and_leftovers) {
    TempDir dir;
    std::string path = dir / "a.pak";
    CHECK(fixture::WriteFile(path, Sample()));
    // A file named like the archive plus "_" already exists. The rewrite must neither use it nor
    // remove it.
    CHECK(fixture::WriteFile(path + "_", Bytes{'x'}));
    CHECK(SetReadOnly(path, true));
    CHECK_EQ(Delete(path, {"c"}), 0);
    // The read-only attribute set before the call is still on the rewritten archive.
    CHECK(IsReadOnly(path));
    CHECK(ListedNames(path) == (std::vector<std::string>{"docs", "docs\\a", "docs\\sub", "docs\\sub\\b"}));
    CHECK(Contents(path + "_") == Bytes{'x'});
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "a.pak_"}));
    SetReadOnly(path, false);
}

ABI_TEST(delete_cancelled_or_refused_changes_nothing) {
    TempDir dir;
    std::string path = dir / "a.pak";
    CHECK(fixture::WriteFile(path, Sample()));
    g_calls = 0;
    wcx.SetProcessDataProc(nullptr, CancelAtSecond);
    // The cancel reaches Delete as E_EABORTED, and the archive's bytes must still equal Sample.
    CHECK_EQ(Delete(path, {"docs\\a"}), E_EABORTED);
    // Clears the callback so later calls in this process are not cancelled.
    wcx.SetProcessDataProc(nullptr, nullptr);
    CHECK(Contents(path) == Sample());

    std::string other = dir / "other.bin";
    CHECK(fixture::WriteFile(other, Bytes(100, 'x')));
    // A file that is not an archive is refused with E_BAD_ARCHIVE and left byte for byte.
    CHECK_EQ(Delete(other, {"x"}), E_BAD_ARCHIVE);
    CHECK(Contents(other) == Bytes(100, 'x'));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "other.bin"}));
}
