#include "modify/append.h"

#include "archive/format.h"

namespace {

// Where the commit's 16 bytes lie: directoryOffset and archiveEnd.
constexpr uint64_t kCommitAt = 32;

// What a rebuild would keep of the old file's data.
uint64_t RetainedBytes(const DirEntry* root) {
    uint64_t bytes = 0;
    for (const DirEntry* e = root; e; e = NextEntry(const_cast<DirEntry*>(e)))
        if (!(e->flags & ENTRY_DIRECTORY)) bytes += e->packedSize;
    return bytes;
}

// Every entry's data lie in [HEADER_SIZE, limit).
bool DataBelow(const DirEntry* root, int64_t limit) {
    for (const DirEntry* e = root; e; e = NextEntry(const_cast<DirEntry*>(e))) {
        if (e->flags & ENTRY_DIRECTORY) continue;
        int64_t at = StoredPosition(e->dataOffset);
        if (at < HEADER_SIZE || at + int64_t(e->packedSize) > limit) return false;
    }
    return true;
}

}  // namespace

AppendPlan PlanChange(const OldArchive& old, uint64_t addedBound, const ChangeRules& rules) {
    AppendPlan plan;
    const ArchiveHandle* h = old.handle();
    if (!h || h->directory != LoadStatus::Whole || !h->root) return plan;
    int64_t end = StoredPosition(h->header.archiveEnd);
    int64_t directory = StoredPosition(h->header.directoryOffset);
    FileInfo info;
    if (!InfoOfFile(old.file(), &info) || end != h->directoryEnd || directory < HEADER_SIZE || directory > end ||
        uint64_t(end) > info.size || !DataBelow(h->root, directory))
        return plan;
    if (end < rules.smallArchive) return plan;
    // The old data not kept and the old directory become dead space.
    uint64_t dead = uint64_t(end) - HEADER_SIZE - RetainedBytes(h->root);
    if (rules.deadOneIn && dead > uint64_t(end) / rules.deadOneIn) return plan;
    if (uint64_t(end) + addedBound + uint64_t(end - directory) >= uint64_t(POSITION_LIMIT)) return plan;
    plan.append = true;
    plan.end = end;
    return plan;
}

AppendedChange::~AppendedChange() {
    // What was written past the end goes, so that a failure gives its space back.
    if (handle_ && handle_->stream && !keepTail_) {
        fflush(handle_->stream);
        Truncate(file_, uint64_t(end_));
    }
    ReleaseHandle(handle_);
}

int AppendedChange::Begin(OldArchive& old, const AppendPlan& plan) {
    handle_ = NewHandle();
    if (!handle_) return E_NO_MEMORY;
    OpenedFile opened;
    if (!OpenFile(old.path(), OpenFor::Change, &opened)) return E_EWRITE;
    // The file locked and loaded, by whatever name: else no change in place,
    // and nothing of that other file is touched.
    if (!SameFile(opened.id, old.id())) {
        fclose(opened.stream);
        return E_EWRITE;
    }
    handle_->stream = opened.stream;
    file_ = opened.file;
    end_ = plan.end;
    GiveStreamBuffer(handle_);
    if (fseek(handle_->stream, long(end_), SEEK_SET) != 0) return E_EWRITE;
    ArchiveHandle* source = old.handle();
    handle_->header = source->header;
    PutU64(oldCommit_, source->header.directoryOffset);
    PutU64(oldCommit_ + 8, source->header.archiveEnd);
    handle_->file = opened.id;
    handle_->root = source->root;
    source->root = nullptr;
    source->current = nullptr;
    handle_->current = handle_->root;
    return 0;
}

int AppendedChange::Commit() {
    FILE* stream = handle_->stream;
    long directory = ftell(stream);
    if (directory < 0 || directory >= POSITION_LIMIT) return E_EWRITE;
    handle_->header.directoryOffset = WidenPosition(directory);
    // Kept entries are written where readers find their data: a stored
    // offset's upper half, which no reader takes, is not carried over.
    for (DirEntry* e = handle_->root; e; e = NextEntry(e))
        if (!(e->flags & ENTRY_DIRECTORY)) e->dataOffset = WidenPosition(StoredPosition(e->dataOffset));
    if (!SaveEntries(handle_->root, stream) || ferror(stream)) return E_EWRITE;
    long end = ftell(stream);
    if (end < 0 || end >= POSITION_LIMIT) return E_EWRITE;
    handle_->header.archiveEnd = WidenPosition(end);
    // What a change that never committed left past the old end, and this
    // one did not write over, goes; then the data and the directory reach
    // the disk before the header points at them.
    FileInfo info;
    if (fflush(stream) != 0 || !InfoOfFile(file_, &info) || (info.size > uint64_t(end) && !Truncate(file_, uint64_t(end))))
        return E_EWRITE;
    if (!SyncStream(stream, file_)) return E_EWRITE;
    unsigned char raw[16];
    PutU64(raw, handle_->header.directoryOffset);
    PutU64(raw + 8, handle_->header.archiveEnd);
    if (!WriteAt(file_, kCommitAt, raw, sizeof raw) || !SyncStream(stream, file_)) {
        // Whether the commit is on disk nobody can tell: the old header goes
        // back, so that the failure reported is what readers find.
        keepTail_ = !WriteAt(file_, kCommitAt, oldCommit_, sizeof oldCommit_) || !SyncStream(stream, file_);
        return E_EWRITE;
    }
    keepTail_ = true;
    return 0;
}
