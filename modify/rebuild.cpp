#include "modify/rebuild.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "platform/basics.h"

namespace {

// Tells the user the rebuild waits for another one, with the archive's own
// file name: false when they cancel.
bool ReportWaiting(const DiskPath& path) {
    size_t at = path.size();
    while (at > 0 && !IsDiskSeparator(path[at - 1])) --at;
    return ReportDiskName(path.substr(at), 0);
}

// 0 once the lock is held, E_EABORTED when the user gave up waiting.
int WaitForLock(DiskFile file, const DiskPath& path) {
    return LockForChange(file, [&] { return ReportWaiting(path); }) ? 0 : E_EABORTED;
}

}  // namespace

bool WriteArchiveHeader(ArchiveHandle* h) {
    unsigned char raw[HEADER_SIZE];
    EncodeHeader(h->header, raw);
    return fseek(h->stream, 0, SEEK_SET) == 0 && fwrite(raw, 1, HEADER_SIZE, h->stream) == HEADER_SIZE &&
           !ferror(h->stream);
}

bool MakeTempName(const DiskPath& archivePath, DiskPath* out) {
    out->clear();
    if (archivePath.size() >= kDiskPathLimit) return false;
    return NameBeside(archivePath, out, [](const DiskPath& name) { return NameInUse(name) ? 0 : 1; });
}

int OldArchive::Open(const DiskPath& path, bool absentIsNew) {
    Close();
    for (;;) {
        OpenedFile file;
        if (!OpenFile(path, OpenFor::Read, &file))
            return absentIsNew && LastDiskError() == DiskError::NotFound ? 0 : E_BAD_ARCHIVE;
        if (int code = WaitForLock(file.file, path)) {
            fclose(file.stream);
            return code;
        }
        // Another rebuild may have put a new file in its place while this one
        // waited, or removed it: then the path's file, or none, is the archive.
        FileId now = IdOfPath(path);
        bool gone = !now.known && LastDiskError() == DiskError::NotFound;
        if (gone || (now.known && !SameFile(now, file.id))) {
            fclose(file.stream);
            continue;
        }
        // Or it let go of the lock to put its file in place, on a system that
        // replaces no file still open: this one lets go too until it is done.
        if (BeingReplaced(file.id)) {
            fclose(file.stream);
            if (!AwaitReplacement(file.id, [&] { return ReportWaiting(path); })) return E_EABORTED;
            continue;
        }
        // The file's own path, where a link at the path given leads.
        if (!FinalPath(file.file, &path_)) path_ = path;
        file_ = file.file;
        id_ = file.id;
        int code = 0;
        handle_ = LoadArchive(file.stream, file.id, &code, DataReads::InTurn);
        if (!handle_) file_ = DiskFile();
        return handle_ ? 0 : code == E_NO_MEMORY ? code : E_BAD_ARCHIVE;
    }
}

void OldArchive::Close() {
    ReleaseHandle(handle_);
    handle_ = nullptr;
    file_ = DiskFile();
}

int PrepareRebuildTree(ArchiveHandle* old) {
    switch (old->directory) {
        case LoadStatus::Whole:
            if (old->root) return 0;
            break;
        case LoadStatus::Empty:
            break;
        case LoadStatus::CutShort:
            return E_BAD_ARCHIVE;
        case LoadStatus::NoMemory:
            return E_NO_MEMORY;
    }
    old->root = NewEntry();
    if (!old->root) return E_NO_MEMORY;
    old->root->flags = ENTRY_DIRECTORY;
    old->current = old->root;
    return 0;
}

int CopyRetainedData(ArchiveHandle* dst, ArchiveHandle* src) {
    dst->header = HeaderTemplate();
    if (!WriteArchiveHeader(dst)) return E_EWRITE;
    std::unique_ptr<unsigned char, FreeDeleter> buffer(static_cast<unsigned char*>(malloc(CHUNK_SIZE)));
    if (!buffer) return E_NO_MEMORY;
    // Data the old file does not hold make a damaged archive, not a failed disk.
    if (fseek(src->stream, 0, SEEK_END) != 0) return E_EREAD;
    int64_t oldSize = ftell(src->stream);
    if (oldSize < 0) return E_EREAD;
    int64_t end = HEADER_SIZE;
    int64_t at = -1;  // where the old stream stands, when known
    for (DirEntry* e = NextEntry(src->root); e; e = NextEntry(e)) {
        if (e->flags & ENTRY_DIRECTORY) continue;
        int32_t from = StoredPosition(e->dataOffset);
        if (from < 0 || int64_t(from) + e->packedSize > oldSize) return E_BAD_ARCHIVE;
        // Entries sharing bytes get a copy each, so the new file can outgrow the old.
        if (end + int64_t(e->packedSize) >= POSITION_LIMIT) return E_EWRITE;
        // Data lie mostly in order: a seek to where the stream stands is saved.
        if (from != at && fseek(src->stream, from, SEEK_SET) != 0) return E_EREAD;
        at = int64_t(from) + e->packedSize;
        e->dataOffset = WidenPosition(end);
        for (uint32_t copied = 0; copied < e->packedSize;) {
            size_t piece = e->packedSize - copied < CHUNK_SIZE ? e->packedSize - copied : CHUNK_SIZE;
            if (fread(buffer.get(), 1, piece, src->stream) != piece) return feof(src->stream) ? E_BAD_ARCHIVE : E_EREAD;
            if (fwrite(buffer.get(), 1, piece, dst->stream) != piece || ferror(dst->stream)) return E_EWRITE;
            copied += uint32_t(piece);
            // After each piece, so that a cancel acts within a large entry.
            if (!ReportProgress(e, 0)) return E_EABORTED;
        }
        if (e->packedSize == 0 && !ReportProgress(e, 0)) return E_EABORTED;
        end += e->packedSize;
        dst->header.directoryOffset = uint64_t(end);
    }
    return 0;
}

int FinishArchive(ArchiveHandle* dst, const DirEntry* root) {
    if (root && (!SaveEntries(root, dst->stream) || ferror(dst->stream))) return E_EWRITE;
    long end = ftell(dst->stream);
    if (end < 0 || end >= POSITION_LIMIT) return E_EWRITE;
    dst->header.archiveEnd = WidenPosition(end);
    return WriteArchiveHeader(dst) ? 0 : E_EWRITE;
}

bool UnfinishedArchive(DiskFile file, uint64_t size) {
    if (size == 0) return true;
    unsigned char raw[HEADER_SIZE] = {};
    if (!ReadAt(file, 0, raw, size < HEADER_SIZE ? size_t(size) : HEADER_SIZE)) return false;
    ArchiveHeader header = DecodeHeader(raw);
    if (header.magic != ARCHIVE_MAGIC) return false;
    // A finished one, such as a replacement kept after a failure, ends where its header says.
    return size <= HEADER_SIZE || header.archiveEnd != WidenPosition(int64_t(size));
}

TempArchive::~TempArchive() { ReleaseHandle(handle_); }

int TempArchive::Create(const DiskPath& finalPath, bool replacing) {
    handle_ = NewHandle();
    if (!handle_) return E_NO_MEMORY;
    if (finalPath.size() >= kDiskPathLimit) return E_ECREATE;
    finalPath_ = finalPath;
    RemoveLeftovers(finalPath, UnfinishedArchive);
    if (!file_.Create(finalPath, replacing, &handle_->stream)) return E_ECREATE;
    GiveStreamBuffer(handle_);
    return 0;
}

int TempArchive::Finish(const DirEntry* root) {
    int code = FinishArchive(handle_, root);
    bool synced = code == 0 && !ferror(handle_->stream) && SyncStream(handle_->stream, file_.file());
    bool closed = fclose(handle_->stream) == 0;
    handle_->stream = nullptr;
    if (code) return code;
    return synced && closed ? 0 : E_EWRITE;
}

int TempArchive::Place(const DiskPath& finalPath) {
    if (file_.Place(finalPath)) return 0;
    return LastDiskError() == DiskError::Exists ? E_ECREATE : E_EWRITE;
}

int TempArchive::Replace(OldArchive& old) {
    if (file_.Replace(old.path(), old.file(), [&] { old.Close(); })) return 0;
    // Unless the archive provably stands as it was, this file may be the only
    // complete copy there is.
    if (!SameFile(IdOfPath(old.path()), old.id())) file_.Keep();
    return E_EWRITE;
}
