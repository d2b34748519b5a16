// Several threads of one host on one archive at once: a change racing
// another, and readers while changes run. Nothing is lost, every success is
// backed by the archive afterwards, and no reader or change is refused for
// another's work.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

// Twenty stored entries of 16 KiB each, "e00" to "e19".
struct Twenty {
    TempDir dir;
    std::string archive = dir / "a.pak";
    std::vector<std::string> names;
    Bytes start;
    Twenty() {
        Archive a;
        auto& root = a.directory.Root("", 20);
        for (int i = 0; i < 20; ++i) {
            char name[8];
            snprintf(name, sizeof name, "e%02d", i);
            names.push_back(name);
            Bytes data = fixture::Noise(16384, uint32_t(i + 1));
            root.File(name, a.AddData(data), uint32_t(data.size()), uint32_t(data.size()), 0);
        }
        start = a.Build();
        CHECK(fixture::WriteFile(archive, start));
    }
    // Every name of want is listed.
    bool Holds(const std::vector<std::string>& want) {
        std::vector<std::string> listed = ListedNames(archive);
        for (const std::string& name : want)
            if (std::find(listed.begin(), listed.end(), name) == listed.end()) return false;
        return true;
    }
};

// The name of the file added in round i.
std::string Added(int i) {
    char name[16];
    snprintf(name, sizeof name, "p%d", i);
    return name;
}

}  // namespace

// One thread rebuilds the archive again and again (a delete of a name it
// does not hold) while another adds a file each round, the moment the path
// shows nothing or after a look of its own.
ABI_TEST(concurrent_a_rebuild_racing_an_add_loses_nothing) {
    Twenty t;
    wcx.SetProcessDataProc(nullptr, nullptr);
    const int rounds = 100;
    for (int i = 0; i < rounds; ++i) CHECK(fixture::WriteFile(t.dir / Added(i), Bytes(64, 'p')));
    std::atomic<bool> done{false};
    std::vector<int> deletes;
    std::thread deleting([&] {
        while (!done.load()) deletes.push_back(Delete(t.archive, {"none"}));
    });
    std::vector<std::string> added;
    int failedAdds = 0;
    for (int i = 0; i < rounds; ++i) {
        for (int look = 0; look < 200 && Exists(t.archive); ++look) {
        }
        std::string name = Added(i);
        int code = Pack(t.archive, nullptr, t.dir.path(), {name.c_str()});
        if (code == 0)
            added.push_back(name);
        else
            ++failedAdds;
    }
    done = true;
    deleting.join();
    CHECK_EQ(failedAdds, 0);
    CHECK_EQ(std::count(deletes.begin(), deletes.end(), 0), std::ptrdiff_t(deletes.size()));
    CHECK(t.Holds(t.names));
    CHECK(t.Holds(added));
    CHECK_EQ(ListedNames(t.archive).size(), t.names.size() + added.size());
    CHECK_EQ(FolderNames(t.dir.path()).size(), size_t(rounds + 1));  // nothing left beside the archive
}

// A reader lists the archive in a loop while another thread changes it and
// a third deletes from it: every open, recognition and listing succeeds, and
// every change too.
ABI_TEST(concurrent_readers_and_changes_are_not_refused) {
    Twenty t;
    wcx.SetProcessDataProc(nullptr, nullptr);
    CHECK(fixture::WriteFile(t.dir / "x", Bytes(100, 'x')));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, refused{0};
    std::thread reading([&] {
        while (!done.load()) {
            int opened = 0, end = 0;
            std::vector<Entry> entries = ListArchive(t.archive, &opened, &end);
            bool whole = opened == 0 && end == E_END_ARCHIVE && entries.size() >= t.names.size();
            refused += !whole + (CanHandle(t.archive) != 1);
            ++reads;
        }
    });
    std::vector<int> deletes;
    std::thread deleting([&] {
        while (!done.load()) deletes.push_back(Delete(t.archive, {"none"}));
    });
    std::vector<int> changes;
    for (int i = 0; i < 50; ++i) {
        changes.push_back(Pack(t.archive, nullptr, t.dir.path(), {"x"}));
        changes.push_back(Delete(t.archive, {"x"}));
    }
    done = true;
    reading.join();
    deleting.join();
    CHECK(reads.load() > 0);
    CHECK_EQ(refused.load(), 0);
    CHECK_EQ(std::count(changes.begin(), changes.end(), 0), std::ptrdiff_t(changes.size()));
    CHECK_EQ(std::count(deletes.begin(), deletes.end(), 0), std::ptrdiff_t(deletes.size()));
    CHECK(ListedNames(t.archive) == t.names);
    CHECK(FolderNames(t.dir.path()).size() == 2);  // the archive and "x": nothing left beside them
}

// Beside the archive, under its name and a run of "_": what a killed change
// left (nothing yet, or an archive not finished) goes with the next change;
// a finished archive (a replacement kept after a failure), other contents,
// and on Windows a file someone holds open, stay.
ABI_TEST(concurrent_the_next_change_removes_what_a_killed_one_left) {
    Twenty t;
    Bytes unfinished(t.start.begin(), t.start.begin() + 20000);
    struct {
        const char* suffix;
        Bytes contents;
        bool removed;
    } cases[] = {
        {"_", {}, true},
        {"__", unfinished, true},
        {"___", t.start, false},
        {"____", Bytes(100, 'x'), false},
    };
    for (auto& c : cases) CHECK(fixture::WriteFile(t.archive + c.suffix, c.contents));
#if defined(_WIN32)
    // The writer of a change holds its file open, sharing nothing.
    std::string held = t.archive + "_____";
    CHECK(fixture::WriteFile(held, unfinished));
    HANDLE holding = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(holding != INVALID_HANDLE_VALUE);
#endif
    CHECK_EQ(Delete(t.archive, {"none"}), 0);
    for (auto& c : cases) CHECK_EQ(Exists(t.archive + c.suffix), !c.removed);
#if defined(_WIN32)
    CHECK(Exists(held));
    CloseHandle(holding);
    CHECK_EQ(Pack(t.archive, nullptr, t.dir.path(), {"a.pak___"}), 0);
    CHECK(!Exists(held));
#endif
    CHECK(ListedNames(t.archive).size() >= t.names.size());
}

// A large archive is changed in place: readers that opened it before go on
// listing and extracting what they saw, on Windows through handles that
// share the file with the change; nothing below the old end moves but the
// 16 bytes of the commit.
ABI_TEST(concurrent_a_change_in_place_keeps_earlier_readers_reading) {
    TempDir dir;
    std::string archive = dir / "big.pak";
    Archive a;
    Bytes big = fixture::Noise(17 << 20, 5), small = fixture::Noise(1000, 6);
    auto& root = a.directory.Root("", 2);
    root.File("big", a.AddData(big), uint32_t(big.size()), uint32_t(big.size()), 0);
    root.File("small", a.AddData(small), uint32_t(small.size()), uint32_t(small.size()), 0);
    Bytes start = a.Build();
    CHECK(fixture::WriteFile(archive, start));
    CHECK(fixture::WriteFile(dir / "x", Bytes(100, 'x')));
    wcx.SetProcessDataProc(nullptr, nullptr);

#if defined(_WIN32)
    // The same file stays: its identity, creation time and access rights.
    // Wine keeps no creation time of its own on Linux (it reports one that
    // moves with writes), so that is compared only where the one set holds.
    FILETIME longAgo = {0x2ac18000, 0x01d0c1c3};  // mid-2015
    bool creationHolds = false;
    struct Kept {
        DWORD volume = 0, high = 0, low = 0;
        FILETIME created{};
        std::vector<char> dacl;
    };
    auto kept = [&](bool setCreation) {
        Kept k;
        HANDLE h = CreateFileA(archive.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        CHECK(h != INVALID_HANDLE_VALUE);
        if (setCreation) CHECK(SetFileTime(h, &longAgo, nullptr, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        CHECK(GetFileInformationByHandle(h, &info));
        CloseHandle(h);
        k.volume = info.dwVolumeSerialNumber, k.high = info.nFileIndexHigh, k.low = info.nFileIndexLow;
        k.created = info.ftCreationTime;
        DWORD need = 0;
        GetFileSecurityA(archive.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
        k.dacl.resize(need);
        if (need) CHECK(GetFileSecurityA(archive.c_str(), DACL_SECURITY_INFORMATION, k.dacl.data(), need, &need));
        return k;
    };
    Kept before = kept(true);
    creationHolds = CompareFileTime(&before.created, &longAgo) == 0;
#endif
    hostlib::Browser reader(wcx);
    CHECK_EQ(reader.Open(archive, PK_OM_EXTRACT), 0);
    CHECK_EQ(Pack(archive, nullptr, dir.path(), {"x"}), 0);
    CHECK_EQ(Delete(archive, {"small"}), 0);
#if defined(_WIN32)
    Kept left = kept(false);
    CHECK(left.volume == before.volume && left.high == before.high && left.low == before.low);
    CHECK(left.dacl == before.dacl);
    CHECK(!creationHolds || CompareFileTime(&left.created, &longAgo) == 0);
#endif
    std::vector<std::string> now = ListedNames(archive);
    std::sort(now.begin(), now.end());
    CHECK(now == (std::vector<std::string>{"big", "x"}));
    Bytes after;
    CHECK(fixture::ReadFile(archive, &after));
    CHECK(after.size() > start.size());
    CHECK(std::equal(start.begin(), start.begin() + 32, after.begin()));
    CHECK(std::equal(start.begin() + 48, start.end(), after.begin() + 48));

    // The reader opened before still lists both and extracts what it saw.
    std::vector<std::string> seen;
    Entry e;
    while (reader.Next(&e) == 0) {
        seen.push_back(e.path);
        std::string out = dir / ("out-" + e.path);
        CHECK_EQ(reader.Process(PK_EXTRACT, nullptr, out.c_str()), 0);
        Bytes got;
        CHECK(fixture::ReadFile(out, &got));
        CHECK(got == (e.path == "big" ? big : small));
    }
    std::sort(seen.begin(), seen.end());
    CHECK(seen == (std::vector<std::string>{"big", "small"}));
}

namespace {

// What one handle's own callback saw; each is touched by its thread alone.
struct Calls {
    std::vector<std::pair<std::string, int>> seen;
    int cancelAt = 0;  // 1-based; 0: never
};
Calls g_calls[4];

template <int I>
int WCX_API OwnCallback(char* name, int size) {
    Calls& c = g_calls[I];
    c.seen.push_back({name, size});
    return int(c.seen.size()) == c.cancelAt ? 0 : 1;
}
constexpr tProcessDataProc kCallbacks[4] = {OwnCallback<0>, OwnCallback<1>, OwnCallback<2>, OwnCallback<3>};

// Every entry of archive through one handle into dir, the handle reporting
// to callback slot; the result of each ProcessFile.
std::vector<int> ExtractAll(const std::string& archive, const std::string& dir, int slot) {
    hostlib::Browser browser(wcx);
    std::vector<int> results;
    if (browser.Open(archive) != 0) return results;
    wcx.SetProcessDataProc(browser.handle(), kCallbacks[slot]);
    for (Entry e; browser.Next(&e) == 0;)
        results.push_back(browser.Process(PK_EXTRACT, nullptr, JoinPath(dir, e.path).c_str()));
    return results;
}

}  // namespace

// Four handles on one archive, on four threads, each with its own callback,
// extract at once: each gets every file whole and its own progress calls
// only, exactly those of a handle working alone, and a cancel on one handle
// stops that handle alone.
ABI_TEST(concurrent_handles_extract_at_once_each_with_its_own_callback) {
    TempDir dir;
    std::vector<Bytes> contents;
    std::vector<std::string> names;
    Archive a;
    auto& root = a.directory.Root("", 6);
    for (int i = 0; i < 6; ++i) {
        Bytes data = i % 2 ? fixture::Text(300000 + 7919 * i) : fixture::Noise(200000 + 4999 * i, uint32_t(i + 1));
        Bytes packed = fixture::Zlib(data);
        char name[8];
        snprintf(name, sizeof name, "f%d", i);
        root.File(name, a.AddData(packed), uint32_t(packed.size()), uint32_t(data.size()), 2);
        contents.push_back(data);
        names.push_back(name);
    }
    std::string archive = dir / "a.pak";
    CHECK(fixture::WriteFile(archive, a.Build()));
    std::string alone = dir / "alone";
    CHECK(MakeDir(alone));
    g_calls[0] = Calls();
    CHECK_EQ(ExtractAll(archive, alone, 0).size(), size_t(6));
    const std::vector<std::pair<std::string, int>> expected = g_calls[0].seen;
    CHECK(expected.size() >= 9);  // several pieces of the large entries

    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> out;
        std::vector<std::vector<int>> results(4);
        for (int t = 0; t < 4; ++t) {
            char name[16];
            snprintf(name, sizeof name, "r%dt%d", round, t);
            out.push_back(dir / name);
            CHECK(MakeDir(out.back()));
            g_calls[t] = Calls();
        }
        g_calls[3].cancelAt = 2 + round;  // the last handle is cancelled within its first entries
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] { results[t] = ExtractAll(archive, out[t], t); });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 3; ++t) {
            CHECK(results[t] == std::vector<int>(6, 0));
            CHECK(g_calls[t].seen == expected);
            for (size_t i = 0; i < names.size(); ++i) CHECK(Contents(JoinPath(out[t], names[i])) == contents[i]);
        }
        CHECK_EQ(std::count(results[3].begin(), results[3].end(), E_EABORTED), std::ptrdiff_t(1));
        CHECK(g_calls[3].seen.size() >= size_t(2 + round));
        CHECK(std::equal(expected.begin(), expected.begin() + 2 + round, g_calls[3].seen.begin()));
    }
}
