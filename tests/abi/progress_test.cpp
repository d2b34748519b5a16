// Progress in pieces of at most CHUNK_SIZE, and a cancel at any of them
// acting as a cancel before the first does: extraction, packing, deleting.
#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

constexpr int kChunk = 131072;

struct Seen {
    std::vector<std::pair<std::string, int>> calls;
    int cancelAt = 0;  // 1-based; 0: never
} g_seen;

int WCX_API Record(char* name, int size) {
    g_seen.calls.push_back({name, size});
    return int(g_seen.calls.size()) == g_seen.cancelAt ? 0 : 1;
}

void Watch(int cancelAt) {
    g_seen = Seen();
    g_seen.cancelAt = cancelAt;
    wcx.SetProcessDataProc(nullptr, Record);
}

std::vector<std::pair<std::string, int>> Calls(std::initializer_list<std::pair<const char*, int>> list) {
    std::vector<std::pair<std::string, int>> out;
    for (auto& c : list) out.push_back({c.first, c.second});
    return out;
}

// stored: 2 chunks and 5 bytes; zlib: noise that packs to 2 chunks and more; empty.
struct Big {
    Bytes stored = fixture::Noise(2 * kChunk + 5, 1), noise = fixture::Noise(2 * kChunk + 100, 2);
    Bytes zlib = fixture::Zlib(noise);
    Bytes archive;
    Big() {
        Archive a;
        uint64_t s = a.AddData(stored), z = a.AddData(zlib);
        a.directory.Root("", 3)
            .File("stored", s, uint32_t(stored.size()), uint32_t(stored.size()), 0)
            .File("zlib", z, uint32_t(zlib.size()), uint32_t(noise.size()), 2)
            .File("empty", 0, 0, 0, 0);
        archive = a.Build();
    }
};

}  // namespace

ABI_TEST(progress_extraction_reports_each_piece_before_it_is_read) {
    Big big;
    TempDir dir;
    std::string path = dir / "big.pak";
    CHECK(fixture::WriteFile(path, big.archive));
    CHECK(big.zlib.size() > size_t(2 * kChunk));
    int zlibTail = int(big.zlib.size()) - 2 * kChunk;
    // Whole: every piece; cancelled at the second piece of each big entry.
    for (int cancelAt : {0, 2, 5}) {
        Watch(cancelAt);
        hostlib::Browser browser(wcx);
        CHECK_EQ(browser.Open(path, PK_OM_LIST), 0);
        std::vector<int> results;
        for (Entry e; browser.Next(&e) == 0;)
            results.push_back(browser.Process(PK_EXTRACT, nullptr, (dir / e.path).c_str()));
        browser.Close();
        wcx.SetProcessDataProc(nullptr, nullptr);
        if (cancelAt == 0) {
            CHECK(g_seen.calls == Calls({{"stored", kChunk},
                                         {"stored", kChunk},
                                         {"stored", 5},
                                         {"zlib", kChunk},
                                         {"zlib", kChunk},
                                         {"zlib", zlibTail},
                                         {"empty", 0}}));
            CHECK(results == (std::vector<int>{0, 0, 0}));
            CHECK(Contents(dir / "stored") == big.stored);
            CHECK(Contents(dir / "zlib") == big.noise);
        } else {
            // The cancelled file is left empty, the others whole.
            bool storedCut = cancelAt == 2;
            CHECK(results == (storedCut ? std::vector<int>{E_EABORTED, 0, 0} : std::vector<int>{0, E_EABORTED, 0}));
            CHECK(Contents(dir / "stored") == (storedCut ? Bytes() : big.stored));
            CHECK(Contents(dir / "zlib") == (storedCut ? big.noise : Bytes()));
            CHECK(Exists(dir / "empty"));
        }
    }
}

ABI_TEST(progress_packing_and_deleting_cancel_within_a_file) {
    Big big;
    TempDir dir;
    std::string src = dir / "src", path = dir / "a.pak";
    MakeDir(src);
    CHECK(fixture::WriteFile(JoinPath(src, "large"), big.stored));
    CHECK(fixture::WriteFile(JoinPath(src, "other"), big.stored));
    // Packing a new archive: before each chunk of the source, what is left of it.
    Watch(0);
    CHECK_EQ(Pack(path, nullptr, src, {"large"}), 0);
    CHECK(g_seen.calls == Calls({{"large", kChunk}, {"large", kChunk}, {"large", 5}}));
    Bytes packed = Contents(path);
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt) {
        Watch(cancelAt);
        std::string fresh = dir / "fresh.pak";
        CHECK_EQ(Pack(fresh, nullptr, src, {"large"}), E_EABORTED);
    }
    // Adding to it: after each piece of what it keeps, then before each chunk.
    for (int cancelAt = 1; cancelAt <= 6; ++cancelAt) {
        Watch(cancelAt);
        CHECK_EQ(Pack(path, nullptr, src, {"other"}), E_EABORTED);
        CHECK(Contents(path) == packed);
        CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "src"}));
    }
    CHECK(g_seen.calls == Calls({{"large", 0}, {"large", 0}, {"large", 0}, {"other", kChunk}, {"other", kChunk}, {"other", 5}}));

    // Deleting: after each piece of each entry that stays.
    std::string stored = dir / "stored.pak";
    CHECK(fixture::WriteFile(stored, big.archive));
    for (int cancelAt : {1, 2, 3, 5}) {
        Watch(cancelAt);
        CHECK_EQ(Delete(stored, {"nothing"}), E_EABORTED);
        CHECK(Contents(stored) == big.archive);
    }
    Watch(0);
    CHECK_EQ(Delete(stored, {"zlib"}), 0);
    CHECK(g_seen.calls == Calls({{"stored", 0}, {"stored", 0}, {"stored", 0}, {"empty", 0}}));
    wcx.SetProcessDataProc(nullptr, nullptr);
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "src", "stored.pak"}));
}
