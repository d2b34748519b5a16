// What the plugin opens and replaces, driven through the exports on the
// platform's own file system: devices, pipes and links refused without
// blocking, an archive that never swallows or overwrites itself, a
// replacement that keeps what the old file had, and modifications from two
// threads or processes at once that lose nothing.

#include <atomic>
#include <functional>
#include <thread>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

// Two stored files, "one" and "two".
Bytes Sample() { return fixture::TwoStoredFiles("one", "first", "two", "second"); }

bool MakeHardLink(const std::string& existing, const std::string& link) {
#if defined(_WIN32)
    return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != 0;
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

// The same file by another spelling of its path.
std::string OtherSpelling(const TempDir& dir, const std::string& name) {
#if defined(_WIN32)
    std::string upper = name;
    for (char& c : upper) c = char(toupper((unsigned char)c));
    return JoinPath(JoinPath(dir.path(), "."), upper);
#else
    return JoinPath(JoinPath(dir.path(), "."), name);
#endif
}

// Extracts every entry of archive to the names dest gives, through one handle.
std::vector<int> ExtractEach(const std::string& archive, const std::function<std::string(const std::string&)>& dest) {
    std::vector<int> results;
    hostlib::Browser browser(wcx);
    int opened = browser.Open(archive, PK_OM_LIST);
    CHECK_EQ(opened, 0);
    Entry e;
    while (opened == 0 && browser.Next(&e) == 0)
        results.push_back(browser.Process(PK_EXTRACT, nullptr, dest(e.path).c_str()));
    return results;
}

}  // namespace

ABI_TEST(files_extraction_never_overwrites_the_archive_it_reads) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, Sample()));
    CHECK(MakeHardLink(archive, dir / "twin.pak"));
    // The first entry to the archive by its other names, the second beside it.
    for (const std::string& same : {archive, OtherSpelling(dir, "a.pak"), dir / "twin.pak"}) {
        std::vector<int> results =
            ExtractEach(archive, [&](const std::string& name) { return name == "one" ? same : dir / "two"; });
        CHECK(results == (std::vector<int>{E_ECREATE, 0}));
        CHECK(Contents(archive) == Sample());
        CHECK(Contents(dir / "two") == (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    }
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "twin.pak", "two"}));
}

ABI_TEST(files_packing_never_swallows_the_archive) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, Sample()));
    CHECK(MakeHardLink(archive, dir / "twin.pak"));
    CHECK(fixture::WriteFile(dir / "real.txt", Bytes(4, 'r')));
    // Also by another spelling where the system has one (a name with "." in
    // it is refused whole, as any name that could leave its folder). The
    // temporary file has no name that opens while it is written.
#if defined(_WIN32)
    const char* spelt = "A.PAK";
#else
    const char* spelt = "a.pak";
#endif
    CHECK_EQ(Pack(archive, nullptr, dir.path(), {"a.pak", spelt, "twin.pak", "real.txt"}), 0);
    CHECK(ListedNames(archive) == (std::vector<std::string>{"real.txt", "one", "two"}));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "real.txt", "twin.pak"}));
}

// Data in an archive whose path names a device or a pipe go nowhere, and
// nothing waits for a reader or a writer.
ABI_TEST(files_devices_pipes_and_links_are_refused) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, Sample()));
    // Where the device or pipe is surely there, it is no archive either.
    std::vector<std::pair<std::string, bool>> refused;
#if defined(_WIN32)
    // Names Windows gives to devices, in any folder, with any extension.
    for (const char* name : {"nul.txt", "NUL"}) refused.push_back({dir / name, true});
    for (const char* name : {"CON", "COM1", "LPT1", "aux.c", "conout$"}) refused.push_back({dir / name, false});
    // Where links can be made and are seen as such (not under Wine 8).
    std::string link = dir / "link.txt";
    CHECK(fixture::WriteFile(dir / "target.txt", Bytes{'t'}));
    if (CreateSymbolicLinkA(link.c_str(), (dir / "target.txt").c_str(), 0) &&
        (GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) &&
        GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        refused.push_back({link, false});
#else
    alarm(60);  // a blocking open ends the run rather than hanging it
    CHECK(mkfifo((dir / "fifo").c_str(), 0644) == 0);
    CHECK(fixture::WriteFile(dir / "target.txt", Bytes{'t'}));
    CHECK(symlink((dir / "target.txt").c_str(), (dir / "link.txt").c_str()) == 0);
    CHECK(symlink((dir / "nowhere.txt").c_str(), (dir / "dangling.txt").c_str()) == 0);
    refused = {{dir / "fifo", true}, {"/dev/null", true}, {dir / "link.txt", false}, {dir / "dangling.txt", false}};
#endif
    std::vector<std::string> before = FolderNames(dir.path());
    for (auto& target : refused) {
        const std::string& dest = target.first;
        std::vector<int> results = ExtractEach(archive, [&](const std::string&) { return dest; });
        if (results != std::vector<int>{E_ECREATE, E_ECREATE}) Fail(__FILE__, __LINE__, "written: " + dest);
        if (!target.second) continue;
        int openResult = 0;
        CHECK(Open(dest, &openResult) == nullptr);
        CHECK_EQ(openResult, E_EOPEN);
        CHECK_EQ(CanHandle(dest), 0);
        CHECK_EQ(Pack(dest, nullptr, dir.path(), {"a.pak"}), E_BAD_ARCHIVE);
        CHECK_EQ(Delete(dest, {"one"}), E_BAD_ARCHIVE);
    }
    CHECK(Contents(dir / "target.txt") == Bytes{'t'});
#if !defined(_WIN32)
    // A pipe among the sources is refused.
    CHECK_EQ(Pack(dir / "new.pak", nullptr, dir.path(), {"target.txt", "fifo"}), E_EOPEN);
    alarm(0);
#endif
    CHECK(FolderNames(dir.path()) == before);
    CHECK(Contents(archive) == Sample());
}

ABI_TEST(files_replacement_keeps_what_the_old_file_had) {
    TempDir dir;
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, Sample()));
#if defined(_WIN32)
    const uint64_t created = fixture::TicksFromUnix(1000000000);
    FileTimes t;
    CHECK(GetTimes(archive, &t));
    t.creation = created;
    CHECK(SetTimes(archive, t));
    // Wine 8 keeps no creation time of its own: the check is for Windows.
    bool keepsCreation = GetTimes(archive, &t) && t.creation == created;
    DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    CHECK(SetFileAttributesA(archive.c_str(), kept));
#else
    CHECK(chmod(archive.c_str(), 0604) == 0);
#endif
    CHECK_EQ(Delete(archive, {"one"}), 0);
    CHECK(fixture::WriteFile(dir / "three", Bytes(3, '3')));
    CHECK_EQ(Pack(archive, nullptr, dir.path(), {"three"}), 0);
    CHECK(ListedNames(archive) == (std::vector<std::string>{"three", "two"}));
#if defined(_WIN32)
    CHECK(GetTimes(archive, &t));
    if (keepsCreation) CHECK_EQ(t.creation, created);
    CHECK_EQ(GetFileAttributesA(archive.c_str()) & (kept | FILE_ATTRIBUTE_READONLY), kept);
#else
    struct stat st;
    CHECK(stat(archive.c_str(), &st) == 0 && (st.st_mode & 07777) == 0604);
#endif
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "three"}));
}

namespace {

// An archive with enough data that rebuilding it takes a while, and one
// source file per writer.
struct Contest {
    TempDir dir;
    std::string archive = dir / "a.pak";
    Bytes start;
    Contest() {
        Archive a;
        Bytes big = fixture::Noise(1 << 20, 3);
        a.directory.Root("", 1).File("big", a.AddData(big), uint32_t(big.size()), uint32_t(big.size()), 0);
        start = a.Build();
        for (const char* name : {"left", "right"}) CHECK(fixture::WriteFile(dir / name, Bytes(100, name[0])));
    }
    // After both: "big" and the two added files, whichever came first.
    bool BothThere() {
        std::vector<std::string> names = ListedNames(archive);
        return names == std::vector<std::string>{"left", "right", "big"} ||
               names == std::vector<std::string>{"right", "left", "big"};
    }
};

}  // namespace

ABI_TEST(files_two_threads_adding_at_once_both_succeed) {
    Contest c;
    wcx.SetProcessDataProc(nullptr, nullptr);
    int lost = 0;
    for (int round = 0; round < 8; ++round) {
        CHECK(fixture::WriteFile(c.archive, c.start));
        std::atomic<int> ready{0};
        int results[2] = {-1, -1};
        auto run = [&](int i, const char* name) {
            ++ready;
            while (ready.load() < 2) {
            }
            results[i] = Pack(c.archive, nullptr, c.dir.path(), {name});
        };
        std::thread left(run, 0, "left"), right(run, 1, "right");
        left.join();
        right.join();
        CHECK_EQ(results[0], 0);
        CHECK_EQ(results[1], 0);
        lost += !c.BothThere();
    }
    CHECK_EQ(lost, 0);
    CHECK(FolderNames(c.dir.path()) == (std::vector<std::string>{"a.pak", "left", "right"}));
}

#if !defined(_WIN32)
// Two processes, as two hosts or two runs of pak would be.
ABI_TEST(files_two_processes_adding_at_once_both_succeed) {
    Contest c;
    wcx.SetProcessDataProc(nullptr, nullptr);
    int lost = 0, failed = 0;
    for (int round = 0; round < 20; ++round) {
        CHECK(fixture::WriteFile(c.archive, c.start));
        int go[2];
        CHECK(pipe(go) == 0);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = fork();
            if (children[i] == 0) {
                close(go[1]);
                char byte;
                if (read(go[0], &byte, 1) != 0) _exit(100);  // both start when the pipe closes
                _exit(Pack(c.archive, nullptr, c.dir.path(), {i ? "right" : "left"}));
            }
        }
        close(go[0]);
        close(go[1]);
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        lost += !c.BothThere();
    }
    CHECK_EQ(failed, 0);
    CHECK_EQ(lost, 0);
    CHECK(FolderNames(c.dir.path()) == (std::vector<std::string>{"a.pak", "left", "right"}));
}
#endif
