// Extraction through ProcessFile, driven as a host drives it: ReadHeader and
// ProcessFile in turn on one handle, files written where DestName says.
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

using namespace abi;
using fixture::Archive;
using fixture::Bytes;
using fixture::Noise;
using fixture::Text;
using fixture::Zlib;

namespace {

constexpr uint32_t kChunk = 131072;
constexpr uint32_t kZlib = 2;  // the one method that means a zlib stream
constexpr uint64_t kTicksPerMinute = 600000000ull;

// A zlib stream of head and tail, fully flushed between them, whose block
// after the flush is made invalid: inflate delivers head and then fails.
Bytes ZlibWithBadSecondBlock(const Bytes& head, const Bytes& tail) {
    z_stream z{};
    CHECK_EQ(deflateInit(&z, 6), Z_OK);
    Bytes out(compressBound(uLong(head.size() + tail.size())) + 64);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    z.next_in = const_cast<unsigned char*>(head.data());
    z.avail_in = uInt(head.size());
    CHECK_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    size_t split = z.total_out;
    z.next_in = const_cast<unsigned char*>(tail.data());
    z.avail_in = uInt(tail.size());
    CHECK_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    out[split] |= 0x06;  // block type 3 is reserved
    return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

std::string Content(const std::string& path) {
    Bytes b;
    if (!fixture::ReadFile(path, &b)) return "<missing>";
    return std::string(b.begin(), b.end());
}
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Local times as stored, distinct so that a swap shows.
const fixture::Times kTimes = {fixture::TicksFromUnix(1500000000), fixture::TicksFromUnix(1600000000),
                               fixture::TicksFromUnix(1550000000)};

// The entry's times, converted from local time to UTC, are on the file. The
// creation time only where the platform keeps one apart from the write time.
void CheckTimes(const std::string& path, const fixture::Times& local, int line) {
    uint64_t shift = uint64_t(int64_t(UtcOffsetMinutes()) * int64_t(kTicksPerMinute));
    FileTimes t;
    if (!GetTimes(path, &t)) return Fail(__FILE__, line, "no times for " + path);
    if (t.lastWrite != local.lastWrite - shift) Fail(__FILE__, line, "last write time of " + path);
    if (t.lastAccess != local.lastAccess - shift) Fail(__FILE__, line, "last access time of " + path);
    if (t.creation != t.lastWrite && t.creation != local.creation - shift)
        Fail(__FILE__, line, "creation time of " + path);
}

// One browsing sequence over an archive written from fixture bytes.
class Session {
public:
    Session(const std::string& path, const Bytes& archive) {
        CHECK(fixture::WriteFile(path, archive));
        CHECK_EQ(browser_.Open(path, PK_OM_LIST), 0);
    }
    Session(const TempDir& dir, const Archive& archive) : Session(dir / "fixture.pak", archive.Build()) {}
    bool ok() const { return browser_.handle() != nullptr; }
    // ReadHeader; the reported name, or "" at the end.
    std::string Next() {
        Entry e;
        return browser_.Next(&e) == 0 ? e.path : "";
    }
    int Process(int operation, const char* destName, const char* destPath = nullptr) {
        return browser_.Process(operation, destPath, destName);
    }
    int Extract(const std::string& destName) { return Process(PK_EXTRACT, destName.c_str()); }

private:
    hostlib::Browser browser_{wcx};
};

// One stored file "f" holding "data", with kTimes.
Archive OneStoredFile() {
    Archive a;
    uint64_t at = a.AddData("data");
    a.directory.Root("", 1).File("f", at, 4, 4, 0, kTimes);
    return a;
}

// What the progress callback saw.
struct Progress {
    int calls = 0;
    std::string name;
    int size = 0;
    int answer = 1;
} g_progress;

int WCX_API RecordProgress(char* name, int size) {
    ++g_progress.calls;
    g_progress.name = name;
    g_progress.size = size;
    return g_progress.answer;
}

void WatchProgress(int answer) {
    g_progress = Progress{};
    g_progress.answer = answer;
    wcx.SetProcessDataProc(nullptr, RecordProgress);
}

}  // namespace

// Every case is an entry of one archive, taken in turn through one handle, so
// failures in between must leave the handle fit for the entries after them.
ABI_TEST(extract_entries_whole_or_as_far_as_they_go) {
    struct Case {
        std::string name;
        uint32_t method = kZlib;
        Bytes data = {};      // what the archive holds for the entry
        int64_t packed = -1;  // packedSize; -1: the data's length
        int result = 0;
        Bytes expected = {};  // the output, or with cut a longer content the output begins
        bool cut = false;
        uint64_t offsetHigh = 0;  // bits above the low 32 of dataOffset
    };
    std::vector<Case> cases;
    for (size_t size : {size_t(1), size_t(kChunk - 1), size_t(kChunk), size_t(kChunk + 1), size_t(2 * kChunk + 5)}) {
        Bytes content = Noise(size, uint32_t(size));
        cases.push_back({.name = "stored" + std::to_string(size), .method = 0, .data = content, .expected = content});
        cases.push_back({.name = "zlib" + std::to_string(size), .data = Zlib(content), .expected = content});
    }
    Bytes text = Text(3 * kChunk + 7), small = Text(5000), noise = Noise(2 * kChunk + 5, 7);
    Bytes badHeader = Zlib(small), badAdler = Zlib(text), noiseStream = Zlib(noise);
    badHeader[0] ^= 1;
    badAdler.back() ^= 1;
    cases.push_back({.name = "text", .data = Zlib(text), .expected = text});
    cases.push_back({.name = "zlib-cut", .data = noiseStream, .packed = int64_t(noiseStream.size() / 2),
                     .result = E_BAD_DATA, .expected = noise, .cut = true});
    cases.push_back({.name = "method1", .method = 1, .data = small, .expected = small});
    cases.push_back({.name = "bad-header", .data = badHeader, .result = E_BAD_DATA});
    cases.push_back({.name = "method3", .method = 3, .data = Zlib(small), .expected = Zlib(small)});
    cases.push_back({.name = "bad-block", .data = ZlibWithBadSecondBlock(small, text), .result = E_BAD_DATA,
                     .expected = small});
    cases.push_back({.name = "stored-empty", .method = 0});
    cases.push_back({.name = "bad-adler", .data = badAdler, .result = E_BAD_DATA, .expected = text});
    cases.push_back({.name = "zlib-junk-after", .data = Concat(Zlib(small), Noise(100, 3)), .expected = small});
    cases.push_back({.name = "need-dictionary", .data = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00}, .result = E_BAD_DATA});
    cases.push_back({.name = "zlib-empty", .result = E_BAD_DATA});
    cases.push_back({.name = "offset-high-bits", .method = 0, .data = small, .expected = small,
                     .offsetHigh = 0xABCD00000000ull});
    cases.push_back({.name = "zlib-packed-size-huge", .data = Zlib(small), .packed = 0xFFFFFF00, .expected = small});

    Archive a;
    a.directory.Root("", uint32_t(cases.size()));
    for (const Case& c : cases) {
        uint32_t packed = uint32_t(c.packed < 0 ? int64_t(c.data.size()) : c.packed);
        a.directory.File(c.name, a.AddData(c.data) | c.offsetHigh, packed, 12345, c.method, kTimes, 0x821);
    }
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    wcx.SetProcessDataProc(nullptr, nullptr);
    for (const Case& c : cases) {
        CHECK_EQ(s.Next(), c.name);
        std::string out = dir / c.name;
        if (s.Extract(out) != c.result) Fail(__FILE__, __LINE__, c.name + ": result");
        CheckTimes(out, kTimes, __LINE__);  // before the content: reading may touch the access time
        if (IsReadOnly(out)) Fail(__FILE__, __LINE__, c.name + ": attributes applied");
        std::string got = Content(out), expected = AsString(c.expected);
        bool ok = c.cut ? !got.empty() && got.size() < expected.size() && expected.compare(0, got.size(), got) == 0
                        : got == expected;
        if (!ok) Fail(__FILE__, __LINE__, c.name + ": content (" + std::to_string(got.size()) + " bytes)");
    }
    CHECK_EQ(s.Next(), std::string());
}

// Data placed after the directory, where the file ends before the entry does.
ABI_TEST(extract_data_cut_by_the_end_of_the_archive) {
    Bytes content = Noise(kChunk + 100, 5);
    for (uint32_t method : {0u, 2u}) {
        Bytes data = method == 2 ? Zlib(content) : content;
        Bytes present = Prefix(data, data.size() - 50);
        auto build = [&](uint64_t at) {
            Archive a;
            a.directory.Root("", 1).File("f", at, uint32_t(data.size()), 1, method, kTimes);
            return a.Build();
        };
        TempDir dir;
        Session s(dir / "cut.pak", Concat(build(build(0).size()), present));
        if (!s.ok()) return;
        s.Next();
        std::string out = dir / "f";
        CHECK_EQ(s.Extract(out), E_BAD_DATA);
        CheckTimes(out, kTimes, __LINE__);
        std::string got = Content(out);
        if (method == 0) CHECK(got == AsString(present));
        CHECK(!got.empty() && got.size() < content.size() && AsString(content).compare(0, got.size(), got) == 0);
    }
}

ABI_TEST(extract_cancel_leaves_an_empty_file_with_the_entry_times) {
    Archive a;
    Bytes content = Text(1000);
    uint64_t at = a.AddData(Zlib(content));
    a.directory.Root("", 1).Dir("folder", 1).File("file.txt", at, uint32_t(Zlib(content).size()), 1000, 2, kTimes);
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    s.Next();
    CHECK_EQ(s.Next(), std::string("folder\\file.txt"));
    std::string out = dir / "file.txt";
    WatchProgress(0);
    CHECK_EQ(s.Extract(out), E_EABORTED);
    CHECK_EQ(g_progress.calls, 1);
    CHECK_EQ(g_progress.name, std::string("file.txt"));
    CHECK_EQ(g_progress.size, int(Zlib(content).size()));
    CheckTimes(out, kTimes, __LINE__);
    CHECK(Exists(out) && Content(out).empty());
    // The cursor stays: the same entry extracts when the user goes on.
    WatchProgress(1);
    CHECK_EQ(s.Extract(out), 0);
    CHECK_EQ(g_progress.calls, 1);
    CHECK(Content(out) == AsString(content));
    wcx.SetProcessDataProc(nullptr, nullptr);
}

ABI_TEST(extract_only_on_pk_extract) {
    Archive a = OneStoredFile();
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    s.Next();
    std::string out = dir / "f";
    for (auto [operation, result] : {std::pair<int, int>{PK_TEST, E_NOT_SUPPORTED}, {PK_SKIP, 0}, {7, 0}, {-1, 0}})
        CHECK_EQ(s.Process(operation, out.c_str()), result);
    CHECK(FolderNames(dir.path()) == std::vector<std::string>{"fixture.pak"});
    CHECK_EQ(s.Extract(out), 0);
    CHECK_EQ(Content(out), std::string("data"));
}

ABI_TEST(extract_goes_to_dest_name_whatever_its_separators) {
    Archive a = OneStoredFile();
    TempDir dir, elsewhere;
    MakeDir(dir / "sub");
    Session s(dir, a);
    if (!s.ok()) return;
    s.Next();
    std::string native = JoinPath(dir / "sub", "native.txt");
    std::string windows = JoinPath(dir / "sub", "windows.txt");
    std::replace(windows.begin(), windows.end(), kSep, '\\');
    CHECK_EQ(s.Process(PK_EXTRACT, native.c_str(), elsewhere.path().c_str()), 0);
    CHECK_EQ(s.Process(PK_EXTRACT, windows.c_str(), elsewhere.path().c_str()), 0);
    CHECK(FolderNames(dir / "sub") == (std::vector<std::string>{"native.txt", "windows.txt"}));
    CHECK_EQ(Content(JoinPath(dir / "sub", "windows.txt")), std::string("data"));
    CHECK(FolderNames(elsewhere.path()).empty());
}

// A host may give the folder in DestPath and a name relative to it in DestName.
ABI_TEST(extract_to_a_split_destination) {
    Archive a = OneStoredFile();
    TempDir dir;
    MakeDir(dir / "sub");
    MakeDir(JoinPath(dir / "sub", "inner"));
    Session s(dir, a);
    if (!s.ok()) return;
    s.Next();
    std::string folder = dir / "sub", withSeparator = folder + kSep;
    CHECK_EQ(s.Process(PK_EXTRACT, "plain.txt", folder.c_str()), 0);
    CHECK_EQ(s.Process(PK_EXTRACT, "ended.txt", withSeparator.c_str()), 0);
    CHECK_EQ(s.Process(PK_EXTRACT, "inner\\deep.txt", folder.c_str()), 0);
    CHECK_EQ(s.Process(PK_EXTRACT, nullptr, folder.c_str()), E_ECREATE);
    CHECK(FolderNames(folder) == (std::vector<std::string>{"ended.txt", "inner", "plain.txt"}));
    CHECK_EQ(Content(JoinPath(folder, "plain.txt")), std::string("data"));
    CHECK_EQ(Content(JoinPath(JoinPath(folder, "inner"), "deep.txt")), std::string("data"));
}

// Extracted under the names the listing reports, entries Windows would take
// for devices or rename land in files of their own, each with its content.
ABI_TEST(extract_reported_names_to_files_never_devices) {
    const char* stored[] = {"CON", "nul.txt", "COM1", "aux", "LPT1", "file.", "file", "con .txt"};
    Archive a;
    a.directory.Root("", uint32_t(std::size(stored)));
    for (const char* name : stored) {
        uint64_t at = a.AddData(std::string("data of ") + name);
        a.directory.File(name, at, uint32_t(8 + strlen(name)), uint32_t(8 + strlen(name)), 0);
    }
    TempDir dir;
    std::string out = dir / "out";
    MakeDir(out);
    Session s(dir, a);
    if (!s.ok()) return;
    std::vector<std::string> reported;
    for (std::string name = s.Next(); !name.empty(); name = s.Next()) {
        reported.push_back(name);
        CHECK_EQ(s.Extract(JoinPath(out, name)), 0);
    }
    std::vector<std::string> expected = {"_CON", "_nul.txt", "_COM1", "_aux", "_LPT1", "file_", "file", "_con .txt"};
    CHECK(reported == expected);
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    CHECK(FolderNames(out) == sorted);
    for (size_t i = 0; i < reported.size() && i < std::size(stored); ++i)
        CHECK_EQ(Content(JoinPath(out, reported[i])), std::string("data of ") + stored[i]);
}

ABI_TEST(extract_to_an_uncreatable_name_touches_nothing) {
    Archive a = OneStoredFile();
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    s.Next();
    std::string readOnly = dir / "read-only.txt", folder = dir / "folder", plain = dir / "plain";
    CHECK(fixture::WriteFile(readOnly, {'o', 'l', 'd'}));
    CHECK(fixture::WriteFile(plain, {}));
    CHECK(MakeDir(folder));
    FileTimes before = {fixture::TicksFromUnix(1000000000), fixture::TicksFromUnix(1000000000),
                        fixture::TicksFromUnix(1000000000)};
    CHECK(SetTimes(readOnly, before) && SetTimes(folder, before));
    CHECK(SetReadOnly(readOnly, true));
    std::vector<std::string> listing = FolderNames(dir.path());
    WatchProgress(1);
    for (const std::string& name : {JoinPath(dir / "missing", "f"), readOnly, folder, JoinPath(plain, "f"), std::string(),
                                    dir / std::string(300, 'n')})
        if (s.Extract(name) != E_ECREATE) Fail(__FILE__, __LINE__, "not refused: " + name);
    CHECK_EQ(s.Process(PK_EXTRACT, nullptr), E_ECREATE);
    CHECK_EQ(g_progress.calls, 0);
    wcx.SetProcessDataProc(nullptr, nullptr);
    FileTimes after;  // before listing or reading, which may touch the access times
    for (const std::string& path : {readOnly, folder})
        CHECK(GetTimes(path, &after) && after.lastWrite == before.lastWrite && after.lastAccess == before.lastAccess);
    CHECK(FolderNames(dir.path()) == listing);
    CHECK(FolderNames(folder).empty());
    CHECK_EQ(Content(readOnly), std::string("old"));
}

ABI_TEST(extract_without_a_current_entry_creates_nothing) {
    Archive a = OneStoredFile();
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    std::string out = dir / "f";
    CHECK_EQ(s.Extract(out), E_NO_FILES);  // before the first ReadHeader
    s.Next();
    CHECK_EQ(s.Next(), std::string());
    CHECK_EQ(s.Extract(out), E_NO_FILES);  // after the end
    CHECK(!Exists(out));

    Archive unreadable;  // no directory at all: no root
    unreadable.overrideDirectoryOffset = true;
    unreadable.directoryOffset = 4096;
    Session none(dir / "unreadable.pak", unreadable.Build());
    if (!none.ok()) return;
    CHECK_EQ(none.Extract(out), E_NO_FILES);
    CHECK(!Exists(out));
}

// Hosts make folders themselves: a folder entry never becomes a file, and a
// folder already there takes the entry's times.
ABI_TEST(extract_of_a_folder_entry_sets_the_times_of_the_folder_there) {
    Archive a;
    a.directory.Root("", 2).Dir("there", 0, kTimes).Dir("absent", 0, kTimes);
    TempDir dir;
    Session s(dir, a);
    if (!s.ok()) return;
    CHECK(MakeDir(dir / "there"));
    s.Next();
    CHECK_EQ(s.Extract(dir / "there"), 0);
    CheckTimes(dir / "there", kTimes, __LINE__);
    s.Next();
    CHECK_EQ(s.Extract(dir / "absent"), 0);
    CHECK(!Exists(dir / "absent"));
}
