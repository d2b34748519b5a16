#include "archive/entry.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "archive/format.h"
#include "platform/basics.h"

namespace {

constexpr size_t kIoBuffer = 65536;

using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Reads the directory through a buffer of its own, knowing how many bytes the
// file still holds so that no length read from disk is trusted blindly.
class RecordReader {
public:
    explicit RecordReader(FILE* stream) : stream_(stream), buf_(static_cast<unsigned char*>(malloc(kIoBuffer))) {
        long start = ftell(stream);
        if (start >= 0 && fseek(stream, 0, SEEK_END) == 0) {
            long end = ftell(stream);
            fileLeft_ = end >= start ? int64_t(end - start) : (end < 0 ? INT64_MAX : -1);
        }
        if (start >= 0) fseek(stream, start, SEEK_SET);
        if (!buf_) failed_ = noMemory_ = true;
        if (fileLeft_ <= 0) failed_ = true;
    }

    // The stream is left where the last record read ends, not where the
    // buffer has read ahead to: whoever reads on, or asks where the
    // directory ends, finds that place.
    ~RecordReader() {
        if (len_ > pos_) fseek(stream_, -long(len_ - pos_), SEEK_CUR);
    }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    bool failed() const { return failed_; }
    bool noMemory() const { return noMemory_; }
    // True when the start position was exactly the end of the file.
    bool startedAtEnd() const { return fileLeft_ == 0; }
    uint64_t left() const { return uint64_t(fileLeft_ < 0 ? 0 : fileLeft_) + (len_ - pos_); }
    void fail() { failed_ = true; }

    void Bytes(void* dst, size_t n) {
        if (failed_) return;
        unsigned char* out = static_cast<unsigned char*>(dst);
        while (n) {
            if (pos_ == len_ && !Refill()) return;
            size_t take = len_ - pos_ < n ? len_ - pos_ : n;
            memcpy(out, buf_.get() + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
    }
    uint32_t U32() {
        unsigned char b[4] = {};
        Bytes(b, 4);
        return GetU32(b);
    }
    uint64_t U64() {
        unsigned char b[8] = {};
        Bytes(b, 8);
        return GetU64(b);
    }
    uint64_t Time() { return U64(); }
    void NoMemory() { failed_ = noMemory_ = true; }

private:
    bool Refill() {
        size_t want = kIoBuffer;
        if (fileLeft_ >= 0 && uint64_t(fileLeft_) < want) want = size_t(fileLeft_);
        len_ = want ? fread(buf_.get(), 1, want, stream_) : 0;
        pos_ = 0;
        if (fileLeft_ >= 0) fileLeft_ -= int64_t(len_);
        if (len_ == 0) failed_ = true;
        return len_ != 0;
    }

    FILE* stream_;
    Buffer buf_;
    size_t pos_ = 0, len_ = 0;
    int64_t fileLeft_ = INT64_MAX;  // unknown when the size cannot be told
    bool failed_ = false;
    bool noMemory_ = false;
};

DirEntry* ReadRecord(RecordReader& r, bool root) {
    if (r.failed()) return nullptr;
    DirEntry* e = NewEntry();
    if (!e) {
        r.NoMemory();
        return nullptr;
    }
    e->flags = root ? ENTRY_DIRECTORY : r.U32();
    e->nameLength = r.U32();
    if (e->nameLength && !r.failed()) {
        // A name longer than the rest of the file ends the directory; nothing is allocated for it.
        if (uint64_t(e->nameLength) + 1 > r.left()) {
            r.fail();
        } else if (!(e->name = static_cast<char*>(malloc(size_t(e->nameLength) + 1)))) {
            r.NoMemory();
        } else {
            r.Bytes(e->name, size_t(e->nameLength) + 1);
            e->name[e->nameLength] = 0;
        }
    }
    bool dir = e->flags & ENTRY_DIRECTORY;
    if (!dir) e->dataOffset = r.U64();
    e->creationTime = r.Time();
    e->lastAccessTime = r.Time();
    e->lastWriteTime = r.Time();
    e->attributes = r.U32();
    if (dir) {
        e->childCount = r.U32();
    } else {
        e->reservedWord = r.U32();
        e->method = r.U32();
        e->packedSize = r.U32();
        e->unpackedSize = r.U32();
    }
    if (r.failed()) {
        FreeEntry(e);
        return nullptr;
    }
    return e;
}

// Collects records into a buffer and writes it out in large pieces.
class RecordWriter {
public:
    explicit RecordWriter(FILE* stream) : stream_(stream), buf_(static_cast<unsigned char*>(malloc(kIoBuffer))) {
        ok_ = buf_ != nullptr;
    }
    bool ok() const { return ok_; }
    void Bytes(const void* src, size_t n) {
        const unsigned char* in = static_cast<const unsigned char*>(src);
        while (ok_ && n) {
            if (len_ == kIoBuffer) Flush();
            size_t take = kIoBuffer - len_ < n ? kIoBuffer - len_ : n;
            memcpy(buf_.get() + len_, in, take);
            len_ += take;
            in += take;
            n -= take;
        }
    }
    void U32(uint32_t v) {
        unsigned char b[4];
        PutU32(b, v);
        Bytes(b, 4);
    }
    void U64(uint64_t v) {
        unsigned char b[8];
        PutU64(b, v);
        Bytes(b, 8);
    }
    void Time(uint64_t t) { U64(t); }
    bool Flush() {
        if (ok_ && len_ && fwrite(buf_.get(), 1, len_, stream_) != len_) ok_ = false;
        len_ = 0;
        return ok_;
    }

private:
    FILE* stream_;
    Buffer buf_;
    size_t len_ = 0;
    bool ok_;
};

void WriteRecord(RecordWriter& w, const DirEntry* e) {
    if (e->parent) w.U32(e->flags);
    w.U32(e->nameLength);
    if (e->nameLength) {
        // Raw bytes: a stored name may hold a NUL of its own and still round-trips.
        w.Bytes(e->name, e->nameLength);
        w.Bytes("", 1);
    }
    bool dir = e->flags & ENTRY_DIRECTORY;
    if (!dir) w.U64(e->dataOffset);
    w.Time(e->creationTime);
    w.Time(e->lastAccessTime);
    w.Time(e->lastWriteTime);
    w.U32(e->attributes);
    if (dir) {
        w.U32(ChildChainLength(e));
    } else {
        w.U32(e->reservedWord);
        w.U32(e->method);
        w.U32(e->packedSize);
        w.U32(e->unpackedSize);
    }
}

}  // namespace

DirEntry* NewEntry() { return static_cast<DirEntry*>(calloc(1, sizeof(DirEntry))); }

DirEntry* LoadEntries(DirEntry* parent, DirEntry* prev, FILE* stream, LoadStatus* status) {
    RecordReader r(stream);
    LoadStatus result = LoadStatus::Whole;
    DirEntry* first = nullptr;
    DirEntry* top;   // the directory whose completion ends the load
    DirEntry* dir;   // the directory whose children are being read
    DirEntry* last;  // the last child read under dir
    if (!prev) {
        bool empty = r.startedAtEnd();
        first = ReadRecord(r, true);
        if (!first) {
            if (status) *status = r.noMemory() ? LoadStatus::NoMemory : empty ? LoadStatus::Empty : LoadStatus::CutShort;
            return nullptr;
        }
        top = dir = first;
        last = nullptr;
    } else {
        top = dir = parent;
        last = prev == parent ? nullptr : prev;
    }
    // The first record of a call is always attempted, whatever the counts say.
    bool attempt = true;
    for (;;) {
        if (!attempt && dir->childrenLoaded >= dir->childCount) {
            if (dir == top) break;
            last = dir;
            dir = dir->parent;
            continue;
        }
        DirEntry* e = ReadRecord(r, false);
        if (!e) {
            if (r.noMemory())
                result = LoadStatus::NoMemory;
            else if (!(attempt && dir->childCount == 0))
                result = LoadStatus::CutShort;
            break;
        }
        attempt = false;
        ++dir->childrenLoaded;
        e->parent = dir;
        e->prev = last;
        if (last)
            last->next = e;
        else
            dir->firstChild = e;
        if (!first) first = e;
        if (e->childCount != 0) {
            dir = e;
            last = nullptr;
        } else {
            last = e;
        }
    }
    if (status) *status = result;
    return first;
}

bool SaveEntries(const DirEntry* first, FILE* stream) {
    if (!first) return true;
    RecordWriter w(stream);
    const DirEntry* stop = first->parent;
    for (const DirEntry* x = first; x && w.ok();) {
        WriteRecord(w, x);
        // Only directory records are followed by children on disk.
        if ((x->flags & ENTRY_DIRECTORY) && x->firstChild) {
            x = x->firstChild;
            continue;
        }
        while (x && !x->next) {
            x = x->parent;
            if (x == stop) x = nullptr;
        }
        if (x) x = x->next;
    }
    return w.Flush();
}

DirEntry* NextEntry(const DirEntry* entry, long* depthChange) {
    long change = 1;
    DirEntry* next = nullptr;
    if (entry && entry->firstChild) {
        next = entry->firstChild;
    } else {
        change = 0;
        for (const DirEntry* x = entry; x && !next; x = x->parent, --change) next = x->next;
        ++change;
    }
    if (depthChange) *depthChange = change;
    return next;
}

void FreeEntry(DirEntry* entry) {
    if (!entry) return;
    free(entry->name);
    free(entry);
}

void FreeEntryTree(DirEntry* entry) {
    // Splices each child chain in after its directory, so the whole tree
    // is released as one list without recursion.
    for (DirEntry* x = entry; x;) {
        if (x->firstChild) {
            DirEntry* last = x->firstChild;
            while (last->next) last = last->next;
            last->next = x->next;
            x->next = x->firstChild;
            x->firstChild = nullptr;
        }
        DirEntry* next = x->next;
        FreeEntry(x);
        x = next;
    }
}

uint32_t ChildChainLength(const DirEntry* dir) {
    uint32_t n = 0;
    for (const DirEntry* c = dir->firstChild; c; c = c->next) ++n;
    return n;
}
