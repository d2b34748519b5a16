// The workers of a packing call under tight limits: output held back beyond
// memory goes through the scratch file, or the workers wait when it cannot be
// had or written; the archive's bytes and the progress calls stay the ones
// the calling thread alone gives.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "modify/compress.h"
#include "modify/workers.h"
#include "tests/support/fault_injection.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using fixture::Noise;
using modtest::Call;
using modtest::Progress;

namespace {

struct Result {
    Bytes stream;
    std::vector<std::string> entries;  // offset, sizes
    std::vector<Call> calls;
    uint64_t spilled = 0;
};

class PackWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A large source first, so that the ones after it are done long
        // before the writer may take them.
        Add("big", Noise(24 * CHUNK_SIZE + 5, 1));
        for (int i = 0; i < 30; ++i) Add("s" + std::to_string(i), fixture::Text(size_t(50 + 3001 * i)));
        Add("empty", {});
        Add("mid", Noise(3 * CHUNK_SIZE, 2));
        Add("chunk", fixture::Text(CHUNK_SIZE));
        for (int i = 0; i < 10; ++i) Add("n" + std::to_string(i), Noise(CHUNK_SIZE / 2 + size_t(i), uint32_t(10 + i)));
    }

    void Add(const std::string& name, const Bytes& data) {
        std::string path = dir.path() + "/" + name;
        ASSERT_TRUE(fixture::WriteFile(path, data));
        names.push_back(name);
    }

    // Packs every source into a fresh stream, alone or with workers.
    Result Pack(int workers, const PackLimits& limits, const DiskPath& spillNear, bool appendReady) {
        std::deque<DirEntry> entries(names.size());
        ArchiveHandle h{};
        h.stream = tmpfile();
        fwrite("head", 1, 4, h.stream);
        Progress progress;
        Compressor alone;
        Result r;
        {
            PackWorkers w(workers, spillNear, limits);
            for (size_t i = 0; i < names.size(); ++i) {
                DirEntry* e = &entries[i];
                e->name = const_cast<char*>(names[i].c_str());
                h.current = e;
                std::string path = dir.path() + "/" + names[i];
                struct stat st;
                EXPECT_EQ(stat(path.c_str(), &st), 0);
                if (workers == 0) {
                    FILE* f = fopen(path.c_str(), "rb");
                    EXPECT_EQ(CompressSourceFile(&h, f, uint64_t(st.st_size), alone), 0) << names[i];
                    fclose(f);
                    continue;
                }
                EXPECT_EQ(w.Queue(path, uint64_t(st.st_size), e), 0);
                if (appendReady) {
                    EXPECT_EQ(w.AppendReady(&h), 0);
                }
            }
            int code = 0;
            while (!code && w.Queued()) code = w.AppendOldest(&h);
            EXPECT_EQ(code, 0);
            r.spilled = w.Spilled();
        }
        for (auto& e : entries)
            r.entries.push_back(std::to_string(e.dataOffset) + " " + std::to_string(e.packedSize) + " " +
                                std::to_string(e.unpackedSize));
        r.stream = testfs::ContentsOf(h.stream);
        r.calls = Progress::calls();
        fclose(h.stream);
        return r;
    }

    testfs::TempDir dir, scratch;
    std::vector<std::string> names;
};

TEST_F(PackWorkersTest, HeldBackOutputChangesNothingWhereverItWaits) {
    Result alone = Pack(0, PackLimits(), scratch.path() + "/a.pak_", false);
    ASSERT_EQ(alone.entries.size(), names.size());
    PackLimits tight;
    tight.inFlight = 64 << 10;
    tight.ahead = 32 << 10;
    PackLimits smallSpill = tight;
    smallSpill.spill = 3 * CHUNK_SIZE;  // used up, emptied and used again
    struct {
        const char* what;
        PackLimits limits;
        std::string near;
        long failWrites;  // the write that fails, counted from the first
        bool spills;
    } cases[] = {
        {"roomy limits", PackLimits(), scratch.path() + "/a.pak_", 0, false},
        {"memory tight, the scratch file takes the rest", tight, scratch.path() + "/a.pak_", 0, true},
        {"the scratch file small", smallSpill, scratch.path() + "/a.pak_", 0, true},
        {"no scratch file can be made", tight, scratch.path() + "/gone/a.pak_", 0, false},
        {"a write to the scratch file fails", tight, scratch.path() + "/a.pak_", 3, true},
    };
    for (auto& c : cases) {
        uint64_t spilled = 0;  // by several workers: when it spills depends on their timing
        for (int workers : {1, 2, 3}) {
            for (bool appendReady : {false, true}) {
                SetWriteFaultCountdown(c.failWrites);
                Result r = Pack(workers, c.limits, c.near, appendReady);
                SetWriteFaultCountdown(0);
                std::string at = std::string(c.what) + ", " + std::to_string(workers) + " workers" +
                                 (appendReady ? ", written as it comes" : "");
                EXPECT_TRUE(r.stream == alone.stream) << at;
                EXPECT_EQ(r.entries, alone.entries) << at;
                EXPECT_EQ(r.calls, alone.calls) << at;
                if (!c.spills) {
                    EXPECT_EQ(r.spilled, 0u) << at;
                }
                // Alone, a worker is held at the oldest source until the writer comes.
                if (workers > 1) spilled += r.spilled;
                // The scratch file has no name, and none is left.
                EXPECT_EQ(modtest::FolderNames(scratch.path()), std::vector<std::string>{}) << at;
            }
        }
        if (c.spills) {
            EXPECT_GT(spilled, 0u) << c.what;
        }
    }
}

}  // namespace
