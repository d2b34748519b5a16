#include "modify/workers.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <new>

#include "modify/compress.h"
#include "modify/rebuild.h"
#include "platform/basics.h"
#include "platform/disk.h"
#include "platform/threads.h"

namespace {

// How long the writer waits before it looks again for what the workers have
// done. Waking it for every source would cost a switch of threads each; in
// this time a worker fills a small part of what it may hold ahead.
constexpr std::chrono::milliseconds kWriterNap(4);

// Output of a chunk above kSmallPiece goes into a block of kBlockSize, which
// is used again once written: given back to the allocator, it would be handed
// back to the system and taken again a page fault at a time whenever the
// workers run ahead. A chunk's output fits unless the data do not compress.
constexpr size_t kSmallPiece = size_t(16) << 10;
constexpr size_t kBlockSize = CHUNK_SIZE + CHUNK_SIZE / 8;

// The scratch file grows by at most this much between looks at the room left
// on its disk.
constexpr uint64_t kSpillRoomStep = uint64_t(16) << 20;

// The most a source's stream can take: deflate stores what does not compress.
uint64_t StreamBound(uint64_t size) { return size + size / 1000 + 64; }

}  // namespace

int PackWorkerCount() {
    char setting[16];
    if (ReadEnvironment("PAK_THREADS", setting, sizeof setting)) {
        char* end = nullptr;
        long n = strtol(setting, &end, 10);
        if (end != setting && *end == 0 && n >= 1) return n < kMaxPackWorkers ? int(n) : kMaxPackWorkers;
    }
    int usable = UsableProcessors();
    return usable < kMaxPackWorkers ? usable : kMaxPackWorkers;
}

// What one chunk of a source gave: the bytes read, the compressed bytes it
// released (malloc'd, or in the scratch file at spillAt), or the failure that
// ended the source there.
struct PackWorkers::Piece {
    uint64_t read = 0;
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool block = false;  // data is a block of kBlockSize
    uint64_t spillAt = 0;
    int code = 0;
    bool last = false;
    Piece* next = nullptr;
    ~Piece() { free(data); }
    // The memory it holds; none once its output is in the scratch file.
    size_t Held() const { return data ? capacity : 0; }
    bool Spilled() const { return size && !data; }
};

// One source, from the queue to the archive. The worker that takes it opens
// it, so that only the sources being compressed are open.
struct PackWorkers::Job {
    DiskPath path;
    uint64_t size = 0;
    DirEntry* entry = nullptr;  // the writer's alone
    FILE* source = nullptr;     // the worker's alone
    // Set by the worker, read by the writer under the lock:
    bool started = false;
    int startCode = 0;  // a failure before the first chunk
    int lostCode = 0;   // a piece that could not be kept: no more come
    bool bad = false;   // the last chunk did not end the stream
    Piece* first = nullptr;
    Piece* tail = nullptr;
    size_t buffered = 0;  // in memory or in the scratch file
    ~Job() {
        if (source) fclose(source);
        while (Piece* p = first) {
            first = p->next;
            delete p;
        }
    }
};

PackWorkers::PackWorkers(int count, const DiskPath& spillNear, const PackLimits& limits) : limits_(limits) {
    try {
        spillNear_ = spillNear;
    } catch (const std::bad_alloc&) {
        spillRefused_ = true;
    }
    threads_.reserve(size_t(count));
    SignalsKeptFromNewThreads quiet;
    for (int i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // fewer workers, or none: the caller then packs alone
        }
    }
}

PackWorkers::~PackWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    toIdle_.notify_all();
    toGated_.notify_all();
    for (std::thread& t : threads_) t.join();
    if (spill_.valid()) CloseFile(spill_);
    for (unsigned char* b : blocks_) free(b);
}

int PackWorkers::Queue(const DiskPath& path, uint64_t sourceSize, DirEntry* entry) {
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (!job) return E_NO_MEMORY;
    job->size = sourceSize;
    job->entry = entry;
    try {
        job->path = path;
        std::lock_guard<std::mutex> lock(mutex_);
        unwritten_ += StreamBound(sourceSize);
        jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        return E_NO_MEMORY;
    }
    ++queued_;
    toIdle_.notify_one();
    return 0;
}

bool PackWorkers::MaySpill() const { return !spillRefused_ && spillEnd_ < limits_.spill; }

uint64_t PackWorkers::Spilled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spilled_;
}

bool PackWorkers::MayGoOn(const Job* job) const {
    if (job == jobs_.front().get()) return job->buffered < limits_.ahead;
    return inFlight_ < limits_.inFlight || MaySpill();
}

void PackWorkers::Work() {
    Compressor compressor;
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            toIdle_.wait(lock, [&] { return stop_ || taken_ < jobs_.size(); });
            if (stop_) return;
            job = jobs_[taken_++].get();
        }
        Compress(job, compressor);
    }
}

// Moves the piece's output to the scratch file when memory is at its bound
// and the piece is not the writer's next; it stays in memory when the file
// cannot be had or written.
void PackWorkers::Keep(Job* job, Piece* piece) {
    if (!piece->size) return;
    uint64_t at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job == jobs_.front().get() || inFlight_ < limits_.inFlight || !MaySpill()) return;
        if (!spill_.valid()) {
            DiskPath name;
            for (int tries = 0; tries < 3 && !spill_.valid(); ++tries) {
                if (!MakeTempName(spillNear_, &name)) break;
                spill_ = CreateScratchFile(name);
            }
            if (!spill_.valid()) {
                spillRefused_ = true;
                return;
            }
        }
        if (spillEnd_ + piece->size > spillRoomTo_) {
            // The archive still to be written comes first.
            uint64_t room = 0;
            if (!FreeSpace(spillNear_, &room) || room < unwritten_ + 2 * kSpillRoomStep) {
                spillRefused_ = true;
                return;
            }
            spillRoomTo_ = spillEnd_ + kSpillRoomStep;
        }
        at = spillEnd_;
        spillEnd_ += piece->size;
        spillHeld_ += piece->size;
    }
    bool written = WriteAt(spill_, at, piece->data, piece->size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!written) {
        // A full disk costs speed, never the call: the workers wait instead.
        spillRefused_ = true;
        spillHeld_ -= piece->size;
        return;
    }
    GiveBackLocked(piece);
    piece->spillAt = at;
    spilled_ += piece->size;
}

bool PackWorkers::Push(Job* job, Piece* piece) {
    // The piece is the writer's once in the list: what it says is read first.
    bool more = piece && !piece->last;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!piece) {
        job->lostCode = E_NO_MEMORY;
    } else {
        (job->tail ? job->tail->next : job->first) = piece;
        job->tail = piece;
        job->buffered += piece->size;
        inFlight_ += piece->Held();
    }
    // The writer looks in every kWriterNap by itself; it is woken only when
    // the oldest source would have to wait for it.
    if (job == jobs_.front().get() && (!piece || job->buffered >= limits_.ahead)) toWriter_.notify_one();
    return more;
}

// The same steps as CompressSourceFile, in the same order, with the output
// kept for the writer instead of written; a stream just opened needs no seek.
void PackWorkers::Compress(Job* job, Compressor& compressor) {
    int code = 0;
    job->source = OpenSource(job->path);
    if (!job->source) code = E_EOPEN;
    else if (job->size >= SIZE_LIMIT) code = E_EWRITE;
    else code = compressor.Begin();
    if (code && job->source) {
        fclose(job->source);
        job->source = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->started = true;
        job->startCode = code;
    }
    if (code) return;

    uint64_t read = 0;
    bool finish = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            toGated_.wait(lock, [&] { return stop_ || MayGoOn(job); });
            if (stop_) return;
        }
        Piece* piece = new (std::nothrow) Piece;
        if (piece) {
            piece->code = ReadChunk(job->source, compressor, &read, &finish);
            piece->read = read;
            bool more = !piece->code;
            while (more) {
                const unsigned char* data;
                size_t produced;
                more = compressor.Produce(&data, &produced);
                if (produced && !Store(piece, data, produced)) {
                    delete piece;
                    piece = nullptr;
                    break;
                }
            }
        }
        if (piece && (piece->code || finish)) {
            piece->last = true;
            job->bad = !piece->code && !compressor.Ended();
            fclose(job->source);
            job->source = nullptr;
        }
        if (piece) Keep(job, piece);
        if (!Push(job, piece)) return;
    }
}

bool PackWorkers::Store(Piece* piece, const unsigned char* data, size_t size) {
    size_t need = piece->size + size;
    if (need > piece->capacity) {
        // Only a chunk's first output can start a block; what outgrows one
        // leaves the pool.
        bool asBlock = !piece->data && need > kSmallPiece && need <= kBlockSize;
        auto* grown = asBlock ? TakeBlock() : static_cast<unsigned char*>(realloc(piece->data, need));
        if (!grown) return false;
        piece->data = grown;
        piece->capacity = asBlock ? kBlockSize : need;
        piece->block = asBlock;
    }
    memcpy(piece->data + piece->size, data, size);
    piece->size = need;
    return true;
}

unsigned char* PackWorkers::TakeBlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!blocks_.empty()) {
            unsigned char* b = blocks_.back();
            blocks_.pop_back();
            return b;
        }
    }
    return static_cast<unsigned char*>(malloc(kBlockSize));
}

void PackWorkers::GiveBackLocked(Piece* piece) {
    if (piece->block) {
        try {
            blocks_.push_back(piece->data);
            piece->data = nullptr;
        } catch (const std::bad_alloc&) {
        }
    }
    free(piece->data);
    piece->data = nullptr;
    piece->block = false;
}

void PackWorkers::GiveBack(Piece* piece) {
    if (!piece->data) return;
    std::lock_guard<std::mutex> lock(mutex_);
    GiveBackLocked(piece);
}

int PackWorkers::WritePiece(ArchiveHandle* handle, Piece* piece) {
    const unsigned char* data = piece->data;
    if (piece->Spilled()) {
        try {
            if (readBack_.size() < piece->size) readBack_.resize(piece->size);
        } catch (const std::bad_alloc&) {
            return E_NO_MEMORY;
        }
        bool read = ReadAt(spill_, piece->spillAt, readBack_.data(), piece->size);
        {
            // Once nothing in the file waits, it is written from its start again.
            std::lock_guard<std::mutex> lock(mutex_);
            spillHeld_ -= piece->size;
            if (!spillHeld_ && spillEnd_) {
                // Its space goes back to the disk, where the archive may need it.
                spillEnd_ = spillRoomTo_ = 0;
                if (!Truncate(spill_, 0)) spillRefused_ = true;
                toGated_.notify_all();
            }
        }
        if (!read) return E_EWRITE;
        data = readBack_.data();
    }
    // In the pieces the deflate calls gave, as far as they can be told apart.
    for (size_t at = 0; at < piece->size;) {
        size_t n = piece->size - at < CHUNK_SIZE ? piece->size - at : CHUNK_SIZE;
        writing_.produced += n;
        if (int code = AppendPiece(handle, writing_.start, writing_.produced, data + at, n)) return code;
        at += n;
    }
    return 0;
}

int PackWorkers::WriteOldest(ArchiveHandle* handle, bool wait, bool* done) {
    *done = false;
    Job* job;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (jobs_.empty()) return 0;
        job = jobs_.front().get();
        if (!job->started && !wait) return 0;
        while (!job->started) toWriter_.wait_for(lock, kWriterNap);
    }
    DirEntry* entry = job->entry;
    handle->current = entry;
    if (!writing_.begun) {
        if (job->startCode) return job->startCode;
        entry->unpackedSize = uint32_t(job->size);
        long start = ftell(handle->stream);
        if (start < 0 || start >= POSITION_LIMIT) return E_EWRITE;
        entry->dataOffset = WidenPosition(start);
        writing_ = Writing();
        writing_.begun = true;
        writing_.start = start;
    }
    for (bool last = false; !last;) {
        auto arrived = [&] { return job->first || job->lostCode; };
        // Made once per piece, before it is taken, as one thread reports
        // before it reads: a cancel acts before the piece is written.
        if (!writing_.reported) {
            if (!ReportProgress(entry, ProgressPiece(job->size, writing_.read))) return E_EABORTED;
            writing_.reported = true;
        }
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wait && !arrived()) return 0;
            while (!arrived()) toWriter_.wait_for(lock, kWriterNap);
            if (!job->first) return job->lostCode;
            piece.reset(job->first);
            job->first = piece->next;
            if (!job->first) job->tail = nullptr;
            job->buffered -= piece->size;
            inFlight_ -= piece->Held();
        }
        writing_.reported = false;
        toGated_.notify_all();
        if (piece->code) return piece->code;
        writing_.read = piece->read;
        last = piece->last;
        int code = WritePiece(handle, piece.get());
        GiveBack(piece.get());
        if (code) return code;
    }
    entry->packedSize = uint32_t(writing_.produced);
    entry->unpackedSize = uint32_t(writing_.read);
    bool bad = job->bad;
    writing_ = Writing();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unwritten_ -= StreamBound(job->size);
        jobs_.pop_front();
        --taken_;
    }
    --queued_;
    // Another source is now the oldest: its worker may go on.
    toGated_.notify_all();
    *done = true;
    return bad ? E_BAD_DATA : 0;
}

int PackWorkers::AppendOldest(ArchiveHandle* handle) {
    bool done;
    return WriteOldest(handle, true, &done);
}

int PackWorkers::AppendReady(ArchiveHandle* handle) {
    for (;;) {
        bool done;
        if (int code = WriteOldest(handle, false, &done)) return code;
        if (!done) return 0;
    }
}
