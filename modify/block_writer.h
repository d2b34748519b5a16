// Writing the files of a packing call into the archive as streams of blocks
// (modify/compress.h): the calling thread reads each file a block at a time,
// reports progress before each read, hands the block to the runner's
// threads to be compressed, and writes the blocks in the order read; while
// it waits for a block it compresses those not yet taken itself. A fixed
// ring of blocks lies between reading and writing, the same whatever the
// threads: a block is written when its place in the ring is needed again, so
// the progress calls, reads and writes come in one order and the archive's
// bytes are the same for any number of threads. Memory is the ring's, and a
// deflate state per thread, whatever the sizes and the number of files.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "modify/compress.h"
#include "platform/disk_path.h"
#include "platform/threads.h"
#include "plugin/handle.h"

// How many threads a packing call compresses with, the calling thread one
// of them (a runner of one thread fewer): the PAK_THREADS setting
// when it holds a whole number from 1 up, else the processors the process
// may use; at most kMaxPackWorkers either way.
constexpr int kMaxPackWorkers = 8;
int PackWorkerCount();

// Blocks read and not yet written: a few for each of the most threads.
constexpr size_t kBlocksInFlight = 3 * kMaxPackWorkers;
// How many blocks the writer waits for at once when it has to.
constexpr size_t kWakeBatch = kMaxPackWorkers;

class BlockWriter {
public:
    // Writes at archive's stream position; compresses on runner.
    BlockWriter(ArchiveHandle* archive, TaskRunner& runner);
    // Waits for the blocks still being compressed; writes none of them.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Reads the file at path as the data of the archive's current entry,
    // whose dataOffset, packedSize and unpackedSize (the bytes actually read)
    // are filled in once its last block is written. Progress is reported
    // before each block is read, with what is left of sourceSize (the length
    // the source had when it was found), at most a block. On a failure the
    // files before this one are written first, and the first failure in
    // their order is returned: E_EOPEN, E_EABORTED, E_EREAD, E_EWRITE (also
    // when a source reaches 4 GiB or the archive 2 GiB), E_BAD_DATA or
    // E_NO_MEMORY. After a failure every call returns it.
    int Add(const DiskPath& path, uint64_t sourceSize);
    // Writes every block still held: 0 or the first failure.
    int Finish();

private:
    struct Slot;
    int Fail(int code);
    int Reserve(Slot** slot);
    void Submit(Slot* slot);
    int WriteOldest();
    int WriteBlock(Slot* slot);
    // Waits for the first block to be done, compressing blocks not yet
    // taken meanwhile; when it is still not done, for every one handed over
    // among [first, end).
    void WaitDone(Slot* const* first, Slot* const* end);
    void Compress(Slot* slot);

    ArchiveHandle* archive_;
    TaskRunner& runner_;
    std::vector<std::unique_ptr<Slot>> ring_;
    uint64_t oldest_ = 0, next_ = 0;  // the blocks in the ring, in read order
    int failed_ = 0;

    // The writer's alone: where the file being written stands.
    long start_ = 0;
    uint64_t written_ = 0;
    uint32_t check_ = 1;

    std::mutex mutex_;  // what the workers share with the writer; never held for a disk call
    std::condition_variable done_;
    size_t awaited_ = 0;  // blocks the writer waits for, not yet done
    std::vector<std::unique_ptr<BlockCompressor>> compressors_;
    std::vector<BlockCompressor*> idle_;
};
