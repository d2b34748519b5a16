#include "modify/workers.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "modify/compress.h"
#include "platform/basics.h"
#include "platform/files.h"
#include "platform/threads.h"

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
// released (malloc'd), or the failure that ended the source there.
struct PackWorkers::Piece {
    uint64_t read = 0;
    unsigned char* data = nullptr;
    size_t size = 0;
    int code = 0;
    bool last = false;
    Piece* next = nullptr;
    ~Piece() { free(data); }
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
    size_t buffered = 0;
    ~Job() {
        if (source) fclose(source);
        while (Piece* p = first) {
            first = p->next;
            delete p;
        }
    }
};

PackWorkers::PackWorkers(int count) {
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
    toWorkers_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int PackWorkers::Queue(const DiskPath& path, uint64_t sourceSize, DirEntry* entry) {
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (!job) return E_NO_MEMORY;
    job->size = sourceSize;
    job->entry = entry;
    try {
        job->path = path;
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        return E_NO_MEMORY;
    }
    ++queued_;
    toWorkers_.notify_all();
    return 0;
}

bool PackWorkers::MayGoOn(const Job* job) const {
    if (job == jobs_.front().get()) return job->buffered < kAheadLimit;
    return inFlight_ < kInFlightLimit;
}

void PackWorkers::Work() {
    Compressor compressor;
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            toWorkers_.wait(lock, [&] { return stop_ || taken_ < jobs_.size(); });
            if (stop_) return;
            job = jobs_[taken_++].get();
        }
        Compress(job, compressor);
    }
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
        inFlight_ += piece->size;
    }
    toWriter_.notify_one();
    return more;
}

// The same steps as CompressSourceFile, in the same order, with the output
// kept for the writer instead of written.
void PackWorkers::Compress(Job* job, Compressor& compressor) {
    int code = 0;
    job->source = OpenStream(job->path, "rb");
    if (!job->source) code = E_EOPEN;
    else if (job->size >= SIZE_LIMIT) code = E_EWRITE;
    else if (fseek(job->source, 0, SEEK_SET) != 0) code = E_EREAD;
    else code = compressor.Begin();
    if (code && job->source) {
        fclose(job->source);
        job->source = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->started = true;
        job->startCode = code;
        toWriter_.notify_one();
    }
    if (code) return;

    uint64_t read = 0;
    bool finish = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            toWorkers_.wait(lock, [&] { return stop_ || MayGoOn(job); });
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
                if (!produced) continue;
                auto* grown = static_cast<unsigned char*>(realloc(piece->data, piece->size + produced));
                if (!grown) {
                    delete piece;
                    piece = nullptr;
                    break;
                }
                memcpy(grown + piece->size, data, produced);
                piece->data = grown;
                piece->size += produced;
            }
        }
        if (piece && (piece->code || finish)) {
            piece->last = true;
            job->bad = !piece->code && !compressor.Ended();
            fclose(job->source);
            job->source = nullptr;
        }
        if (!Push(job, piece)) return;
    }
}

int PackWorkers::AppendOldest(ArchiveHandle* handle) {
    Job* job;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        job = jobs_.front().get();
        toWriter_.wait(lock, [&] { return job->started; });
    }
    DirEntry* entry = job->entry;
    handle->current = entry;
    if (job->startCode) return job->startCode;
    entry->unpackedSize = uint32_t(job->size);
    long start = ftell(handle->stream);
    if (start < 0 || start >= POSITION_LIMIT) return E_EWRITE;
    entry->dataOffset = WidenPosition(start);

    uint64_t read = 0, produced = 0;
    for (bool last = false; !last;) {
        if (!ReportProgress(entry, ProgressPiece(job->size, read))) return E_EABORTED;
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            toWriter_.wait(lock, [&] { return job->first || job->lostCode; });
            if (!job->first) return job->lostCode;
            piece.reset(job->first);
            job->first = piece->next;
            if (!job->first) job->tail = nullptr;
            job->buffered -= piece->size;
            inFlight_ -= piece->size;
        }
        toWorkers_.notify_all();
        if (piece->code) return piece->code;
        read = piece->read;
        last = piece->last;
        // In the pieces the deflate calls gave, as far as they can be told apart.
        for (size_t at = 0; at < piece->size;) {
            size_t n = piece->size - at < CHUNK_SIZE ? piece->size - at : CHUNK_SIZE;
            produced += n;
            if (int code = AppendPiece(handle, start, produced, piece->data + at, n)) return code;
            at += n;
        }
    }
    entry->packedSize = uint32_t(produced);
    entry->unpackedSize = uint32_t(read);
    bool bad = job->bad;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.pop_front();
        --taken_;
    }
    --queued_;
    toWorkers_.notify_all();
    return bad ? E_BAD_DATA : 0;
}
