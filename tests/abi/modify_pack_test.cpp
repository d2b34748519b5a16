// Packing through the export as a host does: a new archive read back stream by
// stream, adding to an existing one, and cancelling either.
#include <time.h>
#include <zlib.h>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/archive_reader.h"
#include "tests/support/payloads.h"

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

const uint64_t kLastWrite = fixture::TicksFromUnix(1600000000);

// src{empty, small, big, sub{deep}} with a known last-write time on every file.
std::string MakeSources(const TempDir& dir, std::vector<std::pair<std::string, Bytes>>* files) {
    std::string src = dir / "src";
    MakeDir(src);
    MakeDir(JoinPath(src, "sub"));
    *files = {{"empty", {}}, {"small", Bytes(300, 's')}, {"big", fixture::Noise(131073, 7)}, {"sub\\deep", Bytes(5, 'd')}};
    for (auto& [name, bytes] : *files) {
        // The archive names use a backslash, so "sub\deep" is rebuilt with JoinPath to give a path
        // on the disk.
        std::string path = JoinPath(src, name == "sub\\deep" ? JoinPath("sub", "deep") : name);
        fixture::WriteFile(path, bytes);
        // All three times are set, so every packed file carries the same known write time.
        SetTimes(path, {kLastWrite, kLastWrite, kLastWrite});
    }
    return src;
}

int g_calls = 0, g_cancelAt = 0;
// The count starts at 1, so a g_cancelAt of 0 never matches and nothing is cancelled.
int WCX_API Count(char*, int) { return ++g_calls == g_cancelAt ? 0 : 1; }

}  // namespace

ABI_TEST(pack_new_archive_reads_back_stream_by_stream) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    std::string path = dir / "new.pak";
    // "sub\" names the folder itself, and "sub\deep" names the file inside it.
    CHECK_EQ(Pack(path, nullptr, src, {"empty", "small", "big", "sub\\", "sub\\deep"}), 0);
    fixture::ReadBack r = fixture::ReadArchiveBack(Contents(path));
    CHECK_EQ(r.error, std::string());
    // Every entry's data follows the previous one with no gap.
    CHECK(fixture::DataIsContiguous(r));
    // Five entries: four files plus the folder sub.
    CHECK_EQ(r.entries.size(), size_t(5));
    // The UTC offset is turned into ticks. For example, an offset of 120 minutes gives 120 × 60 ×
    // 10,000,000 = 72,000,000,000.
    const int64_t local = int64_t(UtcOffsetMinutes()) * 60 * 10000000;
    for (auto& [name, bytes] : files) {
        const fixture::ReadBackEntry* e = nullptr;
        for (auto& x : r.entries)
            if (x.path == name) e = &x;
        CHECK(e != nullptr);
        if (!e) continue;
        CHECK_EQ(e->method, 2u);
        // Folders are written with 0x20010 (see the flat-selection test), so a file has 0x10 clear
        // here.
        CHECK_EQ(e->flags, 0x20000u);
        // Bit 0x800 must be set and 0x10 must be clear on every file.
        CHECK((e->attributes & 0x810) == 0x800);
        CHECK_EQ(e->unpackedSize, uint32_t(bytes.size()));
        // The write time is stored in local time: the source's UTC ticks plus the offset.
        CHECK_EQ(e->times.lastWrite, kLastWrite + uint64_t(local));
        // One spare byte means a stream that inflates to more than the file's size would not
        // compare equal. It also keeps the buffer non-empty for "empty".
        Bytes back(bytes.size() + 1);
        uLongf length = uLongf(back.size());
        CHECK_EQ(uncompress(back.data(), &length, e->data.data(), uLong(e->data.size())), Z_OK);
        back.resize(length);
        CHECK(back == bytes);
    }
    // The listing order is not the order the names were packed in.
    CHECK(ListedNames(path) == (std::vector<std::string>{"sub", "sub\\deep", "big", "small", "empty"}));
    // Only the archive and the sources remain; no temporary file is left.
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"new.pak", "src"}));
}

ABI_TEST(pack_then_extract_gives_back_contents_and_times) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    std::string path = dir / "a.pak";
    CHECK_EQ(Pack(path, nullptr, src, {"empty", "small", "big", "sub\\", "sub\\deep"}), 0);
    std::string out = dir / "out";
    MakeDir(out);
    hostlib::Browser browser(wcx);
    CHECK_EQ(browser.Open(path, PK_OM_LIST), 0);
    for (Entry e; browser.Next(&e) == 0;) {
        // The only folder entry is sub, so it is created by hand and skipped rather than
        // extracted.
        if (e.IsDir()) {
            MakeDir(JoinPath(out, "sub"));
            CHECK_EQ(browser.Skip(), 0);
        } else {
            CHECK_EQ(browser.Process(PK_EXTRACT, nullptr, JoinPath(out, e.path).c_str()), 0);
        }
    }
    browser.Close();
    for (auto& [name, bytes] : files) {
        std::string dest = JoinPath(out, name == "sub\\deep" ? JoinPath("sub", "deep") : name);
        CHECK(Contents(dest) == bytes);
        FileTimes t;
        CHECK(GetTimes(dest, &t));
        // Extraction gives back the UTC time the source had, not the local value that is stored.
        CHECK_EQ(t.lastWrite, kLastWrite);
    }
}

ABI_TEST(pack_into_a_read_only_archive_replaces_and_keeps) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    std::string path = dir / "old.pak";
    Archive a;
    uint64_t x = a.AddData("xx");
    uint64_t y = a.AddData("yy");
    // "SMALL" under "in" clashes with the source "small" regardless of case. "keep" has no source
    // of its own.
    a.directory.Root("", 1).Dir("in", 2).File("SMALL", x, 2, 2, 0).File("keep", y, 2, 2, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    CHECK(SetReadOnly(path, true));
    // Passing sub-path "in" puts the packed names under in.
    CHECK_EQ(Pack(path, "in", src, {"small", "sub\\"}), 0);
    CHECK(IsReadOnly(path));
    // "SMALL" is replaced by the new "in\small", "in\keep" survives, and "in\sub" is added.
    CHECK(ListedNames(path) == (std::vector<std::string>{"in", "in\\sub", "in\\small", "in\\keep"}));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"old.pak", "src"}));
    SetReadOnly(path, false);
}

ABI_TEST(pack_cancelled_or_refused_leaves_nothing) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    std::string path = dir / "a.pak";
    wcx.SetProcessDataProc(nullptr, Count);
    g_calls = 0, g_cancelAt = 2;
    // Cancelling at the second callback while creating a new archive leaves no file at all.
    CHECK_EQ(Pack(path, nullptr, src, {"small", "big"}), E_EABORTED);
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"src"});

    Archive a;
    // The archive holds one empty file, f, whose data offset is 48.
    a.directory.Root("", 1).File("f", 48, 0, 0, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    // When adding, the cancel comes at the third callback instead.
    g_calls = 0, g_cancelAt = 3;
    CHECK_EQ(Pack(path, nullptr, src, {"small", "big"}), E_EABORTED);
    wcx.SetProcessDataProc(nullptr, nullptr);
    // After the cancelled add, the archive still equals what was written.
    CHECK(Contents(path) == a.Build());

    std::string other = dir / "other.bin";
    CHECK(fixture::WriteFile(other, Bytes(60, 'o')));
    // A file that is not an archive is not packed into. It keeps its 60 bytes.
    CHECK_EQ(Pack(other, nullptr, src, {"small"}), E_BAD_ARCHIVE);
    CHECK(Contents(other) == Bytes(60, 'o'));
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "other.bin", "src"}));
}

// A list that would write an entry a reader could follow out of its folder is
// refused whole, and a source gone since the host listed it fails the call:
// nothing is created and an archive stays as it was.
ABI_TEST(pack_refuses_what_it_cannot_place_whole) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    CHECK(fixture::WriteFile(dir / "secret", Bytes(6, 'x')));
    std::string path = dir / "a.pak";
    Archive a;
    a.directory.Root("", 1).Dir("sub", 0);
    const struct {
        const char* subPath;
        std::initializer_list<const char*> names;
        int code;
    } cases[] = {
        {nullptr, {"small", "..\\", "..\\secret"}, E_ECREATE},
        {nullptr, {"small", "C:\\x"}, E_ECREATE},
        {nullptr, {"sub\\.\\deep"}, E_ECREATE},
        {"..", {"small"}, E_ECREATE},
        {"", {"small"}, E_ECREATE},
        {nullptr, {"small", "missing"}, E_EOPEN},
    };
    for (auto& c : cases) {
        // Each case is tried twice: once creating the archive, once adding to the one built from
        // a.
        for (bool adding : {false, true}) {
            // Removes the archive left by the previous round.
            DeleteFileAt(path);
            // When adding, the archive holds only a folder, sub, which has no children.
            if (adding) CHECK(fixture::WriteFile(path, a.Build()));
            CHECK_EQ(Pack(path, c.subPath, src, c.names), c.code);
            // Even though "small" itself is fine, the whole list fails and the existing archive is
            // not touched.
            if (adding) CHECK(Contents(path) == a.Build());
            // secret, the file beside src that "..\secret" would reach, is still there and nothing
            // else is created.
            CHECK(FolderNames(dir.path()) == (adding ? std::vector<std::string>{"a.pak", "secret", "src"}
                                                 : std::vector<std::string>{"secret", "src"}));
        }
    }
}

// A host packing files picked from a flat view names "sub\deep" without
// "sub\": the folder is made, with the source folder's times; a sub-path that
// is not there is made with the time of the call; nothing goes under a file.
// Through the narrow and the wide function.
ABI_TEST(pack_makes_the_folders_a_flat_selection_leaves_out) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string src = MakeSources(dir, &files);
    // A second time, different from kLastWrite, lets the folder's time be told apart from its
    // files' times.
    const uint64_t folderTime = fixture::TicksFromUnix(1500000000);
    CHECK(SetTimes(JoinPath(src, "sub"), {folderTime, folderTime, folderTime}));
    const uint64_t local = uint64_t(int64_t(UtcOffsetMinutes()) * 60 * 10000000);
    std::string path = dir / "flat.pak";
    for (auto strings : {hostlib::Strings::Narrow, hostlib::Strings::Utf8}) {
        DeleteFileAt(path);
        // The folder sub must be created from "sub\deep" alone.
        CHECK_EQ(hostlib::Pack(wcx, path, nullptr, src, NameList({"sub\\deep", "small"}), 0, strings), 0);
        // before and after bracket the second call in local ticks, rounded down to whole seconds,
        // for the folders it creates.
        uint64_t before = fixture::TicksFromUnix(time(nullptr)) + local;
        // The sub-path "x\y" does not exist yet, so both x and x\y are made.
        CHECK_EQ(hostlib::Pack(wcx, path, "x\\y", src, NameList({"small"}), 0, strings), 0);
        uint64_t after = fixture::TicksFromUnix(time(nullptr)) + local;
        fixture::ReadBack r = fixture::ReadArchiveBack(Contents(path));
        CHECK(r.paths() == (std::vector<std::string>{"x", "x\\y", "x\\y\\small", "small", "sub", "sub\\deep"}));
        for (const fixture::ReadBackEntry& e : r.entries) {
            // Only folder entries, those with flag 0x10, are checked.
            if (!(e.flags & 0x10)) continue;
            CHECK_EQ(e.flags, 0x20010u);
            if (e.path == "sub") {
                CHECK(e.attributes & 0x10);
                // sub takes the write time of the source folder, shifted to local time.
                CHECK_EQ(e.times.lastWrite, folderTime + local);
                continue;
            }
            // The folders created for the sub-path have attributes exactly 0x10, and all three of
            // their times are the time of the call.
            CHECK_EQ(e.attributes, 0x10u);
            CHECK(e.times.lastWrite >= before && e.times.lastWrite <= after);
            CHECK(e.times.creation == e.times.lastWrite && e.times.lastAccess == e.times.lastWrite);
        }
        Bytes packed = Contents(path);
        // "small" is a file, so nothing may be placed under it.
        CHECK_EQ(hostlib::Pack(wcx, path, nullptr, src, NameList({"small\\deep"}), 0, strings), int(E_ECREATE));
        // The sub-path "sub\deep" ends at a file too, so it is refused the same way.
        CHECK_EQ(hostlib::Pack(wcx, path, "sub\\deep", src, NameList({"small"}), 0, strings), int(E_ECREATE));
        // Both refusals leave the archive exactly as it was.
        CHECK(Contents(path) == packed);
    }
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"flat.pak", "src"}));
}
