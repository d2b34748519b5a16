#include "modify/block_writer.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "platform/basics.h"
#include "platform/disk.h"
#include "plugin/progress.h"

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

// One place in the ring: a block of a file and what compressing it gave.
struct BlockWriter::Slot final : PoolTask {
    explicit Slot(BlockWriter* owner) : owner(owner) {}
    ~Slot() {
        free(input);
        free(output);
    }
    void Run() override { owner->Compress(this); }

    BlockWriter* owner;
    unsigned char* input = nullptr;   // kBlockSize
    unsigned char* output = nullptr;  // kBlockOutputSize
    // Set by the writer before the block is handed over:
    DirEntry* entry = nullptr;
    const unsigned char* dictionary = nullptr;  // the previous block's tail, in its place in the ring
    size_t size = 0;
    bool first = false, last = false;
    uint64_t read = 0;  // of the file, up to the block's end
    // Set by the worker, read once done (under the mutex):
    size_t produced = 0;
    uint32_t check = 1;
    int code = 0;
    bool running = false, done = false;
    bool awaited = false;  // the writer waits for it (under the mutex)
};

BlockWriter::BlockWriter(ArchiveHandle* archive, TaskRunner& runner) : archive_(archive), runner_(runner) {
    try {
        for (size_t i = 0; i < kBlocksInFlight; ++i) ring_.emplace_back(new Slot(this));
        // One more for this thread, which compresses while it waits.
        for (int i = 0; i <= runner.Threads(); ++i) compressors_.emplace_back(new BlockCompressor);
        for (auto& c : compressors_) idle_.push_back(c.get());
    } catch (const std::bad_alloc&) {
        ring_.clear();
        failed_ = E_NO_MEMORY;
    }
}

BlockWriter::~BlockWriter() {
    for (auto& slot : ring_)
        if (Slot* s = slot.get(); s->running) WaitDone(&s, &s + 1);
}

int BlockWriter::Fail(int code) {
    if (!failed_) failed_ = code;
    return failed_;
}

void BlockWriter::WaitDone(Slot* const* first, Slot* const* end) {
    // Working beats sleeping: the blocks waiting are as good as the one awaited.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!(*first)->running || (*first)->done) break;
        }
        if (!runner_.RunQueued()) break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!(*first)->running || (*first)->done) {
        (*first)->running = false;
        return;
    }
    for (Slot* const* s = first; s != end; ++s) {
        if ((*s)->running && !(*s)->done) {
            (*s)->awaited = true;
            ++awaited_;
        }
    }
    // Woken once, when all of them are done.
    done_.wait(lock, [&] { return awaited_ == 0; });
    for (Slot* const* s = first; s != end; ++s) (*s)->running = false;
}

void BlockWriter::Submit(Slot* slot) {
    slot->done = false;
    slot->running = true;
    runner_.Run(slot);
}

void BlockWriter::Compress(Slot* slot) {
    BlockCompressor* compressor = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            compressor = idle_.back();
            idle_.pop_back();
        }
    }
    // More at once than the runner said: a state of its own for this block.
    std::unique_ptr<BlockCompressor> extra;
    if (!compressor) compressor = (extra.reset(new (std::nothrow) BlockCompressor), extra.get());
    size_t produced = 0;
    uint32_t check = 1;
    int code = compressor ? compressor->Compress(slot->dictionary, slot->dictionary ? kDictionarySize : 0,
                                                 slot->input, slot->size, slot->last, slot->output, &produced, &check)
                          : E_NO_MEMORY;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (compressor && !extra) idle_.push_back(compressor);
        slot->produced = produced;
        slot->check = check;
        slot->code = code;
        slot->done = true;
        // Under the lock: once the writer sees the block done it may end, and the condition with it.
        if (slot->awaited) {
            slot->awaited = false;
            if (--awaited_ == 0) done_.notify_one();
        }
    }
}

// The ring's next place, free: its block, if any, written first.
int BlockWriter::Reserve(Slot** slot) {
    if (next_ - oldest_ == kBlocksInFlight) {
        if (int code = WriteOldest()) return code;
        // The block after the one written may still be reading its dictionary there.
        Slot* after = ring_[oldest_ % kBlocksInFlight].get();
        if (oldest_ < next_ && after->dictionary) WaitDone(&after, &after + 1);
    }
    Slot* s = ring_[next_ % kBlocksInFlight].get();
    if (!s->input) s->input = static_cast<unsigned char*>(malloc(kBlockSize));
    if (!s->output) s->output = static_cast<unsigned char*>(malloc(kBlockOutputSize));
    if (!s->input || !s->output) return Fail(E_NO_MEMORY);
    *slot = s;
    return 0;
}

int BlockWriter::WriteOldest() {
    // When the oldest is not done yet, a few after it are waited for with
    // it, so that the writer is woken once for them all, not for every block.
    Slot* slot = ring_[oldest_ % kBlocksInFlight].get();
    Slot* batch[kWakeBatch] = {slot};
    size_t n = 1;
    for (uint64_t i = oldest_ + 1; i < next_ && n < kWakeBatch; ++i) batch[n++] = ring_[i % kBlocksInFlight].get();
    WaitDone(batch, batch + n);
    ++oldest_;
    return failed_ ? failed_ : WriteBlock(slot);
}

int BlockWriter::WriteBlock(Slot* slot) {
    if (slot->code) return Fail(slot->code);
    FILE* stream = archive_->stream;
    DirEntry* entry = slot->entry;
    if (slot->first) {
        start_ = ftell(stream);
        if (start_ < 0 || start_ >= POSITION_LIMIT) return Fail(E_EWRITE);
        entry->dataOffset = WidenPosition(start_);
        written_ = 0;
        check_ = 1;
    }
    check_ = CombineChecks(check_, slot->check, slot->size);
    unsigned char trailer[4];
    EncodeStreamCheck(check_, trailer);
    size_t head = slot->first ? sizeof kStreamHeader : 0, tail = slot->last ? sizeof trailer : 0;
    // Nothing of a block goes out that would take the archive to 2 GiB.
    uint64_t after = written_ + head + slot->produced + tail;
    if (uint64_t(start_) + after >= uint64_t(POSITION_LIMIT)) return Fail(E_EWRITE);
    if ((head && fwrite(kStreamHeader, 1, head, stream) != head) ||
        fwrite(slot->output, 1, slot->produced, stream) != slot->produced ||
        (tail && fwrite(trailer, 1, tail, stream) != tail) || ferror(stream))
        return Fail(E_EWRITE);
    written_ = after;
    if (slot->last) {
        entry->packedSize = uint32_t(written_);
        entry->unpackedSize = uint32_t(slot->read);
    }
    return 0;
}

int BlockWriter::Add(const DiskPath& path, uint64_t sourceSize) {
    if (failed_) return failed_;
    DirEntry* entry = archive_->current;
    uint64_t firstOfFile = next_;
    // The blocks of the files before go in first: their failures come before this one's.
    auto failed = [&](int code) {
        while (!failed_ && oldest_ < firstOfFile) WriteOldest();
        return Fail(code);
    };
    std::unique_ptr<FILE, decltype(&fclose)> source(OpenStream(path, "rb"), fclose);
    if (!source) return failed(E_EOPEN);
    // Read straight into the blocks, without a stream buffer to copy from.
    setvbuf(source.get(), nullptr, _IONBF, 0);
    if (sourceSize >= SIZE_LIMIT) return failed(E_EWRITE);
    entry->unpackedSize = uint32_t(sourceSize);

    uint64_t read = 0;
    Slot* held = nullptr;  // a whole block read: whether it is the last, the next read tells
    for (;;) {
        Slot* slot;
        if (int code = Reserve(&slot)) return failed(code);
        // Before each block, so that a cancel acts within a large source.
        if (!ReportProgress(entry, ProgressPiece(sourceSize, read))) return failed(E_EABORTED);
        size_t got = fread(slot->input, 1, kBlockSize, source.get());
        if (ferror(source.get())) return failed(E_EREAD);
        read += got;
        if (read >= SIZE_LIMIT) return failed(E_EWRITE);
        // Only a read that runs into the end comes short.
        bool end = got < kBlockSize;
        if (held) {
            held->last = end && got == 0;
            Submit(held);
            if (held->last) break;
        }
        slot->entry = entry;
        slot->first = !held;
        slot->dictionary = held ? held->input + kBlockSize - kDictionarySize : nullptr;
        slot->size = got;
        slot->read = read;
        slot->last = end;
        ++next_;
        if (end) {
            Submit(slot);
            break;
        }
        held = slot;
    }
    return 0;
}

int BlockWriter::Finish() {
    while (!failed_ && oldest_ < next_) WriteOldest();
    return failed_;
}
