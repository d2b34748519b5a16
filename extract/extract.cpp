#include "extract/extract.h"

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/basics.h"
#include "platform/disk.h"

namespace {

// An inflate stream with zlib's own memory functions, ended on every way out.
class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&z_);
    }
    bool Init() { return ready_ = inflateInit(&z_) == Z_OK; }
    z_stream& z() { return z_; }

private:
    z_stream z_{};
    bool ready_ = false;
};

bool WriteAll(FILE* output, const unsigned char* data, size_t size) {
    return fwrite(data, 1, size, output) == size && !ferror(output);
}

// The progress call before each piece but the first, which the caller makes
// before it seeks: false when the user cancelled.
bool ReportPiece(const DirEntry* entry, bool first, uint32_t piece) { return first || ReportProgress(entry, piece); }

int InflateData(const DirEntry* entry, FILE* in, FILE* out, z_stream& z, unsigned char* input, unsigned char* window) {
    const uint32_t packedSize = entry->packedSize;
    int last = Z_OK;
    for (bool first = true; last != Z_STREAM_END; first = false) {
        uint32_t piece = std::min<uint32_t>(packedSize - uint32_t(z.total_in), CHUNK_SIZE);
        if (!first && piece == 0) break;
        if (!ReportPiece(entry, first, piece)) return E_EABORTED;
        size_t got = fread(input, 1, piece, in);
        if (ferror(in)) return E_BAD_DATA;
        if (got == 0) break;
        z.next_in = input;
        z.avail_in = uInt(got);
        do {
            z.next_out = window;
            z.avail_out = CHUNK_SIZE;
            last = inflate(&z, Z_NO_FLUSH);
            // What was decoded before a fault is kept, as with any failure.
            if (!WriteAll(out, window, CHUNK_SIZE - z.avail_out)) return E_EWRITE;
            if (last == Z_MEM_ERROR) return E_NO_MEMORY;
            if (last < 0 && last != Z_BUF_ERROR) return E_BAD_DATA;
        } while (z.avail_out == 0 && last != Z_STREAM_END);
    }
    return last == Z_STREAM_END ? 0 : E_BAD_DATA;
}

// Stored data is complete after packedSize bytes; none at all is an empty file.
int CopyData(const DirEntry* entry, FILE* in, FILE* out, unsigned char* buffer) {
    const uint32_t packedSize = entry->packedSize;
    for (uint32_t consumed = 0; consumed < packedSize;) {
        uint32_t piece = std::min(packedSize - consumed, CHUNK_SIZE);
        if (!ReportPiece(entry, consumed == 0, piece)) return E_EABORTED;
        size_t got = fread(buffer, 1, piece, in);
        if (ferror(in) || got == 0) return E_BAD_DATA;
        if (!WriteAll(out, buffer, got)) return E_EWRITE;
        consumed += uint32_t(got);
    }
    return 0;
}

}  // namespace

int ExtractEntry(ArchiveHandle* handle, FILE* output) {
    const DirEntry* entry = handle->current;
    std::unique_ptr<unsigned char, FreeDeleter> buffers(static_cast<unsigned char*>(malloc(2 * size_t(CHUNK_SIZE))));
    Inflater inflater;
    if (!buffers || !inflater.Init()) return E_NO_MEMORY;
    // Progress goes piece by piece, so that a cancel acts within a large entry.
    if (!ReportProgress(entry, std::min(entry->packedSize, CHUNK_SIZE))) return E_EABORTED;

    // A read that failed for an earlier entry must not fail this one.
    FILE* in = handle->stream;
    clearerr(in);
    int32_t at = StoredPosition(entry->dataOffset);
    if (at < 0 || fseek(in, at, SEEK_SET) != 0) return E_BAD_DATA;

    unsigned char* input = buffers.get();
    if (entry->method != METHOD_ZLIB) return CopyData(entry, in, output, input);
    return InflateData(entry, in, output, inflater.z(), input, input + CHUNK_SIZE);
}

bool ApplyEntryTimes(DiskFile file, const DirEntry* entry) {
    uint64_t c = UtcFromLocal(entry->creationTime), a = UtcFromLocal(entry->lastAccessTime),
             w = UtcFromLocal(entry->lastWriteTime);
    return SetTimes(file, &c, &a, &w);
}

void ApplyFolderTimes(const DiskPath& path, const DirEntry* entry) {
    // A link put at the name since is not followed: the times are the folder's.
    uint64_t c = UtcFromLocal(entry->creationTime), a = UtcFromLocal(entry->lastAccessTime),
             w = UtcFromLocal(entry->lastWriteTime);
    SetFolderTimes(path, &c, &a, &w);
}
