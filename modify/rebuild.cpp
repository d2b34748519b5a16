#include "modify/rebuild.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

bool WriteHeader(ArchiveHandle* h) {
    unsigned char raw[HEADER_SIZE];
    EncodeHeader(h->header, raw);
    return fseek(h->stream, 0, SEEK_SET) == 0 && fwrite(raw, 1, HEADER_SIZE, h->stream) == HEADER_SIZE &&
           !ferror(h->stream);
}

}  // namespace

bool ProbePath(const char* path, WIN32_FIND_DATAA* findData) {
    WIN32_FIND_DATAA own;
    HANDLE find = FindFirstFileA(path, &own);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    if (findData) *findData = own;
    return true;
}

bool MakeTempName(const char* archivePath, char* out) {
    size_t n = strnlen(archivePath, PATH_LIMIT);
    out[0] = 0;
    if (n >= PATH_LIMIT) return false;
    memcpy(out, archivePath, n);
    do {
        if (n + 1 >= PATH_LIMIT) {
            out[0] = 0;
            return false;
        }
        out[n++] = '_';
        out[n] = 0;
    } while (ProbePath(out));
    return true;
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
    if (!WriteHeader(dst)) return E_EWRITE;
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
        }
        if (!ReportProgress(e, 0)) return E_EABORTED;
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
    return WriteHeader(dst) ? 0 : E_EWRITE;
}

int ReplaceArchive(const char* archivePath, const char* tempPath) {
    DWORD attributes = GetFileAttributesA(archivePath);
    bool known = attributes != INVALID_FILE_ATTRIBUTES;
    // A read-only file cannot be replaced; the flag comes back either way.
    bool readOnly = known && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !SetFileAttributesA(archivePath, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) return E_EWRITE;
    if (!MoveFileExA(tempPath, archivePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (readOnly) SetFileAttributesA(archivePath, attributes);
        return E_EWRITE;
    }
    if (known) SetFileAttributesA(archivePath, attributes);
    return 0;
}

TempArchive::~TempArchive() {
    ReleaseHandle(handle_);
    if (onDisk_) DeleteFileA(path_);
}

int TempArchive::Create(const char* finalPath) {
    handle_ = NewHandle();
    if (!handle_) return E_NO_MEMORY;
    if (!MakeTempName(finalPath, path_)) return E_ECREATE;
    // Exclusive, so that nothing is truncated that appeared since the probe.
    while (!(handle_->stream = OpenStream(path_, "wbx"))) {
        size_t n = strlen(path_);
        if (errno != EEXIST || n + 1 >= PATH_LIMIT) return E_ECREATE;
        path_[n] = '_';
        path_[n + 1] = 0;
    }
    onDisk_ = true;
    GiveStreamBuffer(handle_);
    return 0;
}

int TempArchive::Finish(const DirEntry* root) {
    int code = FinishArchive(handle_, root);
    bool synced = code == 0 && !ferror(handle_->stream) && SyncStream(handle_->stream);
    bool closed = fclose(handle_->stream) == 0;
    handle_->stream = nullptr;
    if (code) return code;
    return synced && closed ? 0 : E_EWRITE;
}

int TempArchive::Place(const char* finalPath, bool replace) {
    if (replace) {
        if (int code = ReplaceArchive(finalPath, path_)) return code;
    } else if (!MoveFileA(path_, finalPath)) {
        return E_EWRITE;
    }
    onDisk_ = false;
    return 0;
}
