// The replacement on Windows, driven through the exports: the new archive
// takes over who may use the old one, and a replacement that fails never
// removes the only complete copy there is.
#if defined(_WIN32)

#include <windows.h>
#include <sddl.h>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

using namespace abi;
using fixture::Bytes;

namespace {

Bytes Sample() { return fixture::TwoStoredFiles("one", "first", "two", "second"); }

// A file's DACL as text; empty when it cannot be read.
std::string DaclOf(const std::string& path) {
    DWORD need = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<char> descriptor(need ? need : 1);
    LPSTR text = nullptr;
    if (!need || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), need, &need) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return "";
    std::string dacl = text;
    LocalFree(text);
    return dacl;
}

bool SetDacl(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return set;
}

// Opens path sharing reading and writing, not deleting: no rename can put
// another file in its place while this is open.
HANDLE Hold(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

std::string g_archive, g_moved;
HANDLE g_newcomer = INVALID_HANDLE_VALUE;

// Once, while the plugin rebuilds: another program moves the archive away,
// puts a file of its own at its path and holds it.
int WCX_API Swap(char*, int) {
    if (g_newcomer == INVALID_HANDLE_VALUE && MoveFileA(g_archive.c_str(), g_moved.c_str()) &&
        fixture::WriteFile(g_archive, Bytes{'n', 'e', 'w'}))
        g_newcomer = Hold(g_archive);
    return 1;
}

}  // namespace

// Who may use the archive (its DACL; Wine keeps it as the file's mode), and
// its attributes, pass to the new file.
ABI_TEST(replace_keeps_who_may_use_the_archive) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    for (const char* sddl : {"D:P(A;;FA;;;WD)", "D:P(A;;FA;;;OW)(A;;FR;;;WD)"}) {
        CHECK(fixture::WriteFile(archive, Sample()));
        CHECK(SetDacl(archive, sddl));
        std::string before = DaclOf(archive);
        CHECK(!before.empty());
        CHECK_EQ(Delete(archive, {"one"}), 0);
        CHECK_EQ(DaclOf(archive), before);
        CHECK(ListedNames(archive) == std::vector<std::string>{"two"});
    }
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"a.pak"});
}

// A replacement that cannot be made: with the archive still at its path as
// it was, the new file goes; with another file there by then, the new file
// is the only complete copy of the archive and stays beside it.
ABI_TEST(replace_that_fails_keeps_the_only_copy) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, Sample()));
    HANDLE holding = Hold(archive);
    CHECK(holding != INVALID_HANDLE_VALUE);
    CHECK_EQ(Delete(archive, {"one"}), E_EWRITE);
    CloseHandle(holding);
    CHECK(Contents(archive) == Sample());
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"a.pak"});

    g_archive = archive;
    g_moved = dir / "moved.pak";
    g_newcomer = INVALID_HANDLE_VALUE;
    wcx.SetProcessDataProc(nullptr, Swap);
    CHECK_EQ(Delete(archive, {"one"}), E_EWRITE);
    wcx.SetProcessDataProc(nullptr, nullptr);
    CHECK(g_newcomer != INVALID_HANDLE_VALUE);
    CloseHandle(g_newcomer);
    CHECK(Contents(archive) == (Bytes{'n', 'e', 'w'}));
    CHECK(Contents(g_moved) == Sample());
    CHECK(ListedNames(archive + "_") == std::vector<std::string>{"two"});
    // Nothing removes it, the next change of the path neither.
    CHECK(fixture::WriteFile(archive, Sample()));
    CHECK_EQ(Delete(archive, {"two"}), 0);
    CHECK(ListedNames(archive + "_") == std::vector<std::string>{"two"});
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "a.pak_", "moved.pak"}));
}

#endif
