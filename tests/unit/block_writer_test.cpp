// The files of a packing call written in blocks on several threads: the
// archive's bytes, the entries and the progress calls are the same whatever
// the threads, each file reads back, and the blocks of one file are
// compressed on several threads at once, by the writer's thread too.
#include <stdio.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modify/block_writer.h"
#include "tests/support/payloads.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using fixture::Noise;
using modtest::Call;
using modtest::Progress;

namespace {

struct Result {
    Bytes stream;
    std::vector<DirEntry> entries;
    std::vector<Call> calls;
};

class BlockWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Large and small files mixed, so that the ring holds blocks of
        // several files at once, and crosses from one to the next.
        Add("big", Noise(30 * CHUNK_SIZE + 5, 1));
        for (int i = 0; i < 30; ++i) Add("s" + std::to_string(i), fixture::Text(size_t(50 + 3001 * i)));
        Add("empty", {});
        Add("mid", Noise(3 * CHUNK_SIZE, 2));
        Add("chunk", fixture::Text(CHUNK_SIZE));
        Add("text", fixture::Text(7 * CHUNK_SIZE + 999));
        for (int i = 0; i < 10; ++i) Add("n" + std::to_string(i), Noise(CHUNK_SIZE / 2 + size_t(i), uint32_t(10 + i)));
    }

    void Add(const std::string& name, const Bytes& data) {
        ASSERT_TRUE(fixture::WriteFile(dir / name, data));
        names.push_back(name);
        sources.push_back(data);
    }

    Result Pack(TaskRunner& runner) {
        std::deque<DirEntry> entries(names.size());
        ArchiveHandle h{};
        h.stream = tmpfile();
        fwrite("head", 1, 4, h.stream);
        Progress progress;
        {
            BlockWriter writer(&h, runner);
            for (size_t i = 0; i < names.size(); ++i) {
                entries[i].name = const_cast<char*>(names[i].c_str());
                h.current = &entries[i];
                EXPECT_EQ(writer.Add(dir / names[i], sources[i].size()), 0) << names[i];
            }
            EXPECT_EQ(writer.Finish(), 0);
        }
        Result r;
        r.stream = testfs::ContentsOf(h.stream);
        r.entries.assign(entries.begin(), entries.end());
        for (auto& e : entries) e.name = nullptr;
        for (auto& e : r.entries) e.name = nullptr;
        r.calls = Progress::calls();
        fclose(h.stream);
        return r;
    }

    testfs::TempDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> sources;
};

// The stream of the file "one" in dir, written alone through runner.
Bytes PackOne(const testfs::TempDir& dir, uint64_t size, TaskRunner& runner) {
    DirEntry entry{};
    ArchiveHandle h{};
    h.current = &entry;
    h.stream = tmpfile();
    {
        BlockWriter writer(&h, runner);
        EXPECT_EQ(writer.Add(dir / "one", size), 0);
        EXPECT_EQ(writer.Finish(), 0);
    }
    Bytes stream = testfs::ContentsOf(h.stream);
    fclose(h.stream);
    return stream;
}

void ExpectReadsBack(const Bytes& stream, const Bytes& source) {
    Bytes out(source.size() + 1);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    out.resize(length);
    EXPECT_TRUE(out == source);
}

std::string Describe(const DirEntry& e) {
    return std::to_string(e.dataOffset) + " " + std::to_string(e.packedSize) + " " + std::to_string(e.unpackedSize);
}

TEST_F(BlockWriterTest, TheSameBytesWhateverTheThreads) {
    ThreadPool one(1);
    Result base = Pack(one);
    ASSERT_EQ(base.entries.size(), names.size());
    // Each file reads back from its own stream.
    for (size_t i = 0; i < names.size(); ++i) {
        const DirEntry& e = base.entries[i];
        ASSERT_LE(e.dataOffset + e.packedSize, base.stream.size());
        Bytes out(sources[i].size() + 1);
        uLongf length = uLongf(out.size());
        EXPECT_EQ(uncompress(out.data(), &length, base.stream.data() + e.dataOffset, e.packedSize), Z_OK) << names[i];
        out.resize(length);
        EXPECT_TRUE(out == sources[i]) << names[i];
        EXPECT_EQ(e.unpackedSize, sources[i].size());
    }
    for (int threads : {0, 2, 3, 8}) {
        ThreadPool pool(threads);
        Result r = Pack(pool);
        EXPECT_TRUE(r.stream == base.stream) << threads << " threads";
        ASSERT_EQ(r.entries.size(), base.entries.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Describe(r.entries[i]), Describe(base.entries[i])) << names[i] << ", " << threads << " threads";
        EXPECT_EQ(r.calls, base.calls) << threads << " threads";
    }
}

// Runs the pool's tasks, holding the first two until both have started, so
// that they are known to run at once; records the threads that ran them.
class Meeting final : public TaskRunner {
public:
    explicit Meeting(ThreadPool& pool) : pool_(pool) {}
    ~Meeting() {
        for (Wrapped* w : wrapped_) delete w;
    }
    void Run(PoolTask* task) override {
        Wrapped* w = new Wrapped(this, task);
        wrapped_.push_back(w);
        pool_.Run(w);
    }
    int Threads() const override { return pool_.Threads(); }

    bool met = false;
    std::set<std::thread::id> threads;

private:
    struct Wrapped final : PoolTask {
        Wrapped(Meeting* m, PoolTask* t) : meeting(m), task(t) {}
        void Run() override {
            meeting->Arrive();
            task->Run();
        }
        Meeting* meeting;
        PoolTask* task;
    };
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        threads.insert(std::this_thread::get_id());
        if (++arrived_ > 2) return;
        wake_.notify_all();
        // Bounded only so that a writer that hands out one block at a time
        // fails the test instead of hanging it.
        bool both = wake_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= 2; });
        if (both) met = true;
    }

    ThreadPool& pool_;
    std::vector<Wrapped*> wrapped_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int arrived_ = 0;
};

// zlib's own sums judge ours: every length up to a few steps past a whole
// sixteen at every alignment, and a block of the bytes that make the sums
// largest, where an overflow before the modulo would show.
TEST(BlockCompressor, TheCheckValueIsAdler32) {
    Bytes noise = Noise(kBlockSize + 64, 7);
    for (size_t at = 0; at < 16; ++at)
        for (size_t size = 0; size < 200; ++size)
            ASSERT_EQ(DataCheck(noise.data() + at, size), adler32(1, noise.data() + at, uInt(size))) << at << " " << size;
    Bytes high(kBlockSize, 0xff);
    for (size_t size : {size_t(5551), size_t(5552), size_t(5553), size_t(5552 * 3 + 7), kBlockSize})
        EXPECT_EQ(DataCheck(high.data(), size), adler32(1, high.data(), uInt(size))) << size;
    EXPECT_EQ(DataCheck(noise.data() + 3, kBlockSize), adler32(1, noise.data() + 3, uInt(kBlockSize)));
}

TEST(BlockWriter, CompressesTheBlocksOfOneFileOnSeveralThreadsAtOnce) {
    testfs::TempDir dir;
    Bytes source = Noise(8 * CHUNK_SIZE, 5);
    ASSERT_TRUE(fixture::WriteFile(dir / "one", source));
    ThreadPool pool(3);
    ASSERT_EQ(pool.Threads(), 3);
    Meeting meeting(pool);
    Bytes stream = PackOne(dir, source.size(), meeting);
    EXPECT_TRUE(meeting.met);
    EXPECT_GE(meeting.threads.size(), 2u);
    ExpectReadsBack(stream, source);
}

// Runs each task as it comes but the second, a file's second block, which
// waits on a thread of its own until the writer has gone round the ring
// once, or for a while (the writer may be waiting for it).
class HoldingTheSecond final : public TaskRunner {
public:
    ~HoldingTheSecond() {
        if (thread_.joinable()) thread_.join();
    }
    void Run(PoolTask* task) override {
        if (++count_ == 2) {
            thread_ = std::thread([this, task] {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return released_; });
                lock.unlock();
                task->Run();
            });
            return;
        }
        if (count_ == int(kBlocksInFlight)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                released_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
        task->Run();
    }
    int Threads() const override { return 2; }

private:
    int count_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

TEST(BlockWriter, ABlocksDictionaryStaysUntilTheBlockIsDone) {
    testfs::TempDir dir;
    // A pattern longer than the dictionary, so that where it is read matters.
    Bytes pattern = Noise(40 << 10, 6), source;
    while (source.size() < (kBlocksInFlight + 3) * kBlockSize) source.insert(source.end(), pattern.begin(), pattern.end());
    ASSERT_TRUE(fixture::WriteFile(dir / "one", source));
    ThreadPool one(1);
    Bytes expected = PackOne(dir, source.size(), one);
    HoldingTheSecond holding;
    Bytes stream = PackOne(dir, source.size(), holding);
    EXPECT_TRUE(stream == expected);
    ExpectReadsBack(stream, source);
}

// Holds the thread that runs it until released, or for a while, so that a
// writer that only waits fails the test instead of hanging it.
struct Blocker final : PoolTask {
    void Run() override {
        std::unique_lock<std::mutex> lock(mutex);
        ran = true;
        started.notify_all();
        timedOut = !released.wait_for(lock, std::chrono::seconds(20), [&] { return free; });
    }
    // Whether it still held its thread.
    bool Release() {
        std::lock_guard<std::mutex> lock(mutex);
        free = true;
        released.notify_all();
        return !timedOut;
    }
    std::mutex mutex;
    std::condition_variable started, released;
    bool ran = false, free = false, timedOut = false;
};

TEST(BlockWriter, CompressesOnItsOwnThreadWhileThePoolsAreBusy) {
    testfs::TempDir dir;
    Bytes source = Noise((kBlocksInFlight + 5) * kBlockSize + 7, 8);
    ASSERT_TRUE(fixture::WriteFile(dir / "one", source));
    ThreadPool pool(1);
    ASSERT_EQ(pool.Threads(), 1);
    Blocker blocker;
    pool.Run(&blocker);
    {
        std::unique_lock<std::mutex> lock(blocker.mutex);
        blocker.started.wait(lock, [&] { return blocker.ran; });
    }
    Bytes stream = PackOne(dir, source.size(), pool);
    // The pool's one thread was held all along: every block was compressed here.
    EXPECT_TRUE(blocker.Release());
    ExpectReadsBack(stream, source);
}

}  // namespace
