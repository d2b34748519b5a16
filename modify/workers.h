// Compressing the sources of a packing call on worker threads while the
// calling thread alone edits the tree, reports progress, answers cancel and
// writes the archive. Each source still becomes one zlib stream made chunk by
// chunk with one state per worker, so the bytes written are the ones the
// calling thread would write on its own, in the same order.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/disk_path.h"
#include "plugin/handle.h"

class Compressor;

// How many threads a packing call compresses with: the PAK_THREADS setting
// when it holds a whole number from 1 up, else the processors the process
// may use; at most kMaxPackWorkers either way. 1 means the calling thread
// alone.
constexpr int kMaxPackWorkers = 8;
int PackWorkerCount();

// The workers of one packing call. Sources are queued in the order their data
// go into the archive; workers take them in that order and compress ahead of
// the writer. Compressed output not yet written is bounded: a worker whose
// source is not the next to be written waits while kInFlightLimit bytes wait
// in all, the one whose source is next while kAheadLimit of its own do.
class PackWorkers {
public:
    static constexpr size_t kInFlightLimit = size_t(64) << 20;
    static constexpr size_t kAheadLimit = size_t(4) << 20;

    // Starts up to count threads; Started() tells how many could be.
    explicit PackWorkers(int count);
    // Stops every worker within the chunk it is on and joins them all.
    ~PackWorkers();
    PackWorkers(const PackWorkers&) = delete;
    PackWorkers& operator=(const PackWorkers&) = delete;

    int Started() const { return int(threads_.size()); }
    // Sources queued and not yet written.
    size_t Queued() const { return queued_; }

    // Queues the file at path for entry; sourceSize is its length when it
    // was found. 0 or E_NO_MEMORY.
    int Queue(const DiskPath& path, uint64_t sourceSize, DirEntry* entry);

    // Appends the oldest queued source to handle's stream as opening it and
    // CompressSourceFile would, with the progress calls in the same order and
    // meaning, made on this thread, and fills in its entry. Their results:
    // E_EOPEN when the source cannot be opened, then CompressSourceFile's;
    // E_NO_MEMORY also when a worker found none.
    int AppendOldest(ArchiveHandle* handle);

private:
    struct Piece;
    struct Job;
    void Work();
    void Compress(Job* job, Compressor& compressor);
    bool Push(Job* job, Piece* piece);
    bool MayGoOn(const Job* job) const;

    std::mutex mutex_;
    std::condition_variable toWorkers_, toWriter_;
    std::deque<std::unique_ptr<Job>> jobs_;  // queued, oldest first
    size_t taken_ = 0;                       // jobs_ a worker has taken, from the front
    size_t inFlight_ = 0;                    // compressed bytes not yet written
    size_t queued_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
