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
#include "platform/disk.h"
#include "plugin/handle.h"

class Compressor;

// How many threads a packing call compresses with: the PAK_THREADS setting
// when it holds a whole number from 1 up, else the processors the process
// may use; at most kMaxPackWorkers either way. 1 means the calling thread
// alone.
constexpr int kMaxPackWorkers = 8;
int PackWorkerCount();

// How much compressed output not yet written the workers may hold: the
// source that is next to be written at most ahead of its own in memory; the
// others together inFlight in memory, and beyond that up to spill in a
// scratch file beside the archive (when none can be had, they wait).
struct PackLimits {
    size_t inFlight = size_t(64) << 20;
    size_t ahead = size_t(4) << 20;
    uint64_t spill = uint64_t(1) << 30;
};

// The workers of one packing call. Sources are queued in the order their data
// go into the archive; workers take them in that order and compress ahead of
// the writer, within the limits. The scratch file is used only while the
// disk can also take the rest of the archive, so that it never costs the
// call the room the archive needs.
class PackWorkers {
public:
    // Starts up to count threads; Started() tells how many could be. The
    // scratch file, if one is needed, gets a free name made from spillNear.
    PackWorkers(int count, const DiskPath& spillNear, const PackLimits& limits = PackLimits());
    // Stops every worker within the chunk it is on and joins them all.
    ~PackWorkers();
    PackWorkers(const PackWorkers&) = delete;
    PackWorkers& operator=(const PackWorkers&) = delete;

    int Started() const { return int(threads_.size()); }
    // Bytes that went through the scratch file so far.
    uint64_t Spilled();
    // Sources queued and not yet written whole.
    size_t Queued() const { return queued_; }

    // Queues the file at path for entry; sourceSize is its length when it
    // was found. 0 or E_NO_MEMORY.
    int Queue(const DiskPath& path, uint64_t sourceSize, DirEntry* entry);

    // Appends the oldest queued source, or the rest of it, to handle's
    // stream as opening it and CompressSourceFile would, with the progress
    // calls in the same order and meaning, made on this thread, and fills in
    // its entry. Their results: E_EOPEN when the source cannot be opened,
    // then CompressSourceFile's; E_NO_MEMORY also when a worker found none.
    int AppendOldest(ArchiveHandle* handle);
    // Appends as AppendOldest does whatever has been compressed, in order,
    // without waiting for more: 0 once it would have to wait.
    int AppendReady(ArchiveHandle* handle);

private:
    struct Piece;
    struct Job;
    // Where the writer is in the oldest source.
    struct Writing {
        bool begun = false;
        bool reported = false;  // the progress call for the next piece is made
        long start = 0;
        uint64_t read = 0, produced = 0;
    };
    void Work();
    void Compress(Job* job, Compressor& compressor);
    void Keep(Job* job, Piece* piece);
    bool Push(Job* job, Piece* piece);
    bool MayGoOn(const Job* job) const;
    bool MaySpill() const;
    bool Store(Piece* piece, const unsigned char* data, size_t size);
    unsigned char* TakeBlock();
    void GiveBack(Piece* piece);
    void GiveBackLocked(Piece* piece);
    int WriteOldest(ArchiveHandle* handle, bool wait, bool* done);
    int WritePiece(ArchiveHandle* handle, Piece* piece);

    std::mutex mutex_;
    std::condition_variable toIdle_, toGated_, toWriter_;  // workers without a source; workers held back; the writer
    std::deque<std::unique_ptr<Job>> jobs_;  // queued, oldest first
    size_t taken_ = 0;                       // jobs_ a worker has taken, from the front
    size_t inFlight_ = 0;                    // memory held by output not yet written
    std::vector<unsigned char*> blocks_;     // written pieces' blocks, for the next ones
    size_t queued_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
    Writing writing_;                     // the writer's alone
    std::vector<unsigned char> readBack_;  // the writer's alone

    const PackLimits limits_;
    DiskPath spillNear_;
    uint64_t spilled_ = 0;
    DiskFile spill_;
    bool spillRefused_ = false;  // could not be made, or a write to it failed
    uint64_t spillEnd_ = 0;      // handed out so far
    uint64_t spillHeld_ = 0;     // of that, not yet read back
    uint64_t spillRoomTo_ = 0;   // where the disk was last seen to have room up to
    uint64_t unwritten_ = 0;     // bytes of the sources queued and not written whole
};
