// Extraction faults a host cannot provoke: failing writes of the output and
// failing reads of the archive.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <filesystem>

#include "archive/format.h"
#include "hostlib/linked.h"
#include "plugin/handle.h"
#include "tests/support/fault_injection.h"
#include "tests/support/archive_reader.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"
#include "tests/unit/test_files.h"

using fixture::Archive;
using fixture::Bytes;
using fixture::ReadBack;
using fixture::Text;
using fixture::Zlib;

namespace {

// Opens the archive and moves the cursor to its nth entry (from 1).
ArchiveHandle* OpenAt(const std::string& path, int n) {
    int code = 0;
    ArchiveHandle* h = OpenArchiveFile(path.c_str(), &code);
    tHeaderData data;
    for (int i = 0; h && i < n; ++i) EXPECT_EQ(ReadEntry(h, &data), 0);
    return h;
}

int Extract(ArchiveHandle* h, const std::string& dest) {
    std::string name = dest;
    return ProcessFile(h, PK_EXTRACT, nullptr, name.data());
}

// Archive bytes behind a read stream whose read covering failAt fails once.
struct FlakyBytes {
    Bytes bytes;
    long pos = 0;
    long failAt = -1;
};

ssize_t FlakyRead(void* cookie, char* buf, size_t size) {
    auto* f = static_cast<FlakyBytes*>(cookie);
    if (f->failAt >= f->pos && size_t(f->failAt - f->pos) < size) {
        f->failAt = -1;
        errno = EIO;
        return -1;
    }
    size_t n = std::min(size, f->bytes.size() - std::min(size_t(f->pos), f->bytes.size()));
    memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += long(n);
    return ssize_t(n);
}

int FlakySeek(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<FlakyBytes*>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : off64_t(f->bytes.size());
    if (base + *offset < 0) return -1;
    f->pos = long(*offset = base + *offset);
    return 0;
}

int FlakyClose(void*) { return 0; }

}  // namespace

// Each write-side operation of the output failing in turn, the flush at the
// close among them, gives E_EWRITE.
TEST(Extract, EveryFailedWriteOfTheOutputIsEwrite) {
    Bytes big = Text(2 * CHUNK_SIZE + 5), small = Text(1000);
    Archive a;
    uint64_t stored = a.AddData(big), zlib = a.AddData(Zlib(big)), tiny = a.AddData(Zlib(small));
    a.directory.Root("", 3)
        .File("stored", stored, uint32_t(big.size()), 0, 0)
        .File("zlib", zlib, uint32_t(Zlib(big).size()), 0, METHOD_ZLIB)
        .File("tiny", tiny, uint32_t(Zlib(small).size()), 0, METHOD_ZLIB);
    testfs::TempDir dir;
    std::string path = dir / "a.pak", out = dir / "out";
    ASSERT_TRUE(fixture::WriteFile(path, a.Build()));
    for (int entry = 1; entry <= 3; ++entry) {
        ArchiveHandle* h = OpenAt(path, entry);
        ASSERT_NE(h, nullptr);
        SetWriteFaultCountdown(LONG_MAX);
        EXPECT_EQ(Extract(h, out), 0);
        long writes = WriteOperationsCounted();
        EXPECT_GT(writes, 0);
        for (long n = 1; n <= writes; ++n) {
            SetWriteFaultCountdown(n);
            EXPECT_EQ(Extract(h, out), E_EWRITE) << "entry " << entry << ", write " << n << " of " << writes;
        }
        SetWriteFaultCountdown(0);
        ReleaseHandle(h);
    }
}

// A failed read of the archive fails that entry only: the stream's error
// indicator must not carry over to the entries after it.
TEST(Extract, AReadErrorFailsOneEntryAndNotTheNext) {
    Bytes big = Text(2 * CHUNK_SIZE + 5), small = Text(1000);
    Archive a;
    uint64_t first = a.AddData(big), second = a.AddData(Zlib(small));
    a.directory.Root("", 2)
        .File("first", first, uint32_t(big.size()), 0, 0)
        .File("second", second, uint32_t(Zlib(small).size()), 0, METHOD_ZLIB);
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    ASSERT_TRUE(fixture::WriteFile(path, a.Build()));
    ArchiveHandle* h = OpenAt(path, 1);
    ASSERT_NE(h, nullptr);
    FlakyBytes flaky{a.Build(), 0, long(first + CHUNK_SIZE + 10)};
    fclose(h->stream);
    h->stream = fopencookie(&flaky, "rb", cookie_io_functions_t{FlakyRead, nullptr, FlakySeek, FlakyClose});
    ASSERT_NE(h->stream, nullptr);

    EXPECT_EQ(Extract(h, dir / "first"), E_BAD_DATA);
    EXPECT_TRUE(ferror(h->stream));
    Bytes got;
    ASSERT_TRUE(fixture::ReadFile(dir / "first", &got));
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), big.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));

    tHeaderData data;
    ASSERT_EQ(ReadEntry(h, &data), 0);
    EXPECT_EQ(Extract(h, dir / "second"), 0);
    ASSERT_TRUE(fixture::ReadFile(dir / "second", &got));
    EXPECT_EQ(got, small);
    ReleaseHandle(h);
}

namespace {

// Files of every kind, large and small, and a folder among them.
struct Extraction {
    testfs::TempDir dir;
    std::string path = dir / "a.pak", out = dir / "out";
    std::vector<std::pair<std::string, Bytes>> files = {
        {"stored", fixture::Noise(2 * CHUNK_SIZE + 5, 3)},
        {"zlib", Text(3 * CHUNK_SIZE + 1)},
        {"empty", {}},
        {"tiny", Text(1000)},
    };
    Bytes archive;

    Extraction() {
        Archive a;
        a.directory.Root("", uint32_t(files.size() + 1)).Dir("folder", 0);
        for (auto& [name, content] : files) {
            bool stored = name == "stored" || name == "empty";
            Bytes data = stored ? content : Zlib(content);
            a.directory.File(name, a.AddData(data), uint32_t(data.size()), uint32_t(content.size()),
                             stored ? 0 : METHOD_ZLIB);
        }
        archive = a.Build();
        EXPECT_TRUE(fixture::WriteFile(path, archive));
    }
    void Reset() {
        hostlib::RemoveTree(out);
        ASSERT_TRUE(std::filesystem::create_directory(out));
    }
    // Extracts every entry through one handle as a host does, up to the first failure.
    int ExtractAll() {
        hostlib::Browser browser(hostlib::LinkedExports());
        if (browser.Open(path) != 0) return -1;
        hostlib::Entry e;
        int result = 0;
        while (result == 0 && browser.Next(&e) == 0)
            result = browser.Process(PK_EXTRACT, nullptr, (out + "/" + e.path).c_str());
        return result;
    }
    // The archive as it was; the files before the one that failed whole, that
    // one holding the start of its content at most, none after it.
    void ExpectStoppedAt(long point) {
        EXPECT_EQ(modtest::Read(path), archive);
        bool stopped = false;
        for (auto& [name, content] : files) {
            Bytes got;
            bool there = fixture::ReadFile(out + "/" + name, &got);
            EXPECT_FALSE(stopped && there) << name << " extracted after a failure, at " << point;
            if (stopped || !there) {
                stopped = true;
                continue;
            }
            stopped = got != content;
            EXPECT_TRUE(got.size() <= content.size() && std::equal(got.begin(), got.end(), content.begin()))
                << name << " at " << point;
        }
        EXPECT_TRUE(stopped) << "nothing failed at " << point;
    }
};

}  // namespace

// Through one handle, every write failing in turn and the user cancelling at
// every piece of every file: the extraction stops there with the code that
// says why.
TEST(Extract, EveryFailureAndCancelAcrossOneHandleStopsThere) {
    Extraction x;
    long writes = modtest::SweepWriteFaults([&] { x.Reset(); }, [&] { return x.ExtractAll(); },
                                            [&](long n) { x.ExpectStoppedAt(n); });
    // One call per piece of CHUNK_SIZE read, one for an empty entry.
    std::vector<size_t> fileOfCall;
    ReadBack listed = fixture::ReadArchiveBack(x.archive);
    for (size_t i = 0; i < x.files.size(); ++i) {
        uint32_t packed = 0;
        for (auto& e : listed.entries)
            if (e.path == x.files[i].first) packed = e.packedSize;
        for (uint32_t at = 0; at == 0 || at < packed; at += CHUNK_SIZE) fileOfCall.push_back(i);
    }
    int calls = modtest::SweepCancels([&] { x.Reset(); }, [&] { return x.ExtractAll(); }, [&](int k) {
        x.ExpectStoppedAt(k);
        Bytes got;
        EXPECT_TRUE(fixture::ReadFile(x.out + "/" + x.files[fileOfCall[size_t(k - 1)]].first, &got) && got.empty())
            << "a cancel leaves the file empty, at " << k;
    });
    EXPECT_EQ(calls, int(fileOfCall.size()));
    EXPECT_GT(fileOfCall.size(), x.files.size());
    EXPECT_GE(writes, long(x.files.size()));
    testing::Test::RecordProperty("write_points", int(writes));
    for (auto& [name, content] : x.files) EXPECT_EQ(modtest::Read(x.out + "/" + name), content) << name;
}
