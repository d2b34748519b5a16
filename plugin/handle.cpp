#include "plugin/handle.h"

#include <stdlib.h>
#include <string.h>

#include "plugin/report.h"
#include "plugin/winapi.h"

std::atomic<tProcessDataProc> progressCallback{nullptr};

bool ReportProgress(const DirEntry* entry, uint32_t size) {
    tProcessDataProc callback = progressCallback.load();
    if (!callback) return true;
    char unnamed[1] = "";
    return callback(entry->name ? entry->name : unnamed, int(size)) != 0;
}

ArchiveHandle* NewHandle() { return static_cast<ArchiveHandle*>(calloc(1, sizeof(ArchiveHandle))); }

void GiveStreamBuffer(ArchiveHandle* handle) {
    auto* buffer = static_cast<unsigned char*>(malloc(CHUNK_SIZE));
    if (!buffer) return;
    if (setvbuf(handle->stream, reinterpret_cast<char*>(buffer), _IOFBF, CHUNK_SIZE) != 0) {
        free(buffer);
        return;
    }
    free(handle->streamBuffer);
    handle->streamBuffer = buffer;
}

void ReleaseHandle(ArchiveHandle* handle) {
    if (!handle) return;
    if (handle->stream) fclose(handle->stream);
    free(handle->streamBuffer);
    if (handle->root) {
        FreeEntryTree(handle->root->firstChild);
        FreeEntry(handle->root);
    }
    free(handle->listing.chain);
    free(handle->listing.start);
    free(handle);
}

namespace {

bool GrowListing(ListingPath& l, size_t depth) {
    if (depth < l.capacity) return true;
    size_t capacity = l.capacity ? l.capacity * 2 : 16;
    while (capacity <= depth) capacity *= 2;
    auto* chain = static_cast<DirEntry**>(realloc(l.chain, capacity * sizeof(DirEntry*)));
    if (chain) l.chain = chain;
    auto* start = static_cast<size_t*>(realloc(l.start, capacity * sizeof(size_t)));
    if (start) l.start = start;
    if (!chain || !start) return false;
    l.capacity = capacity;
    return true;
}

}  // namespace

ArchiveHandle* OpenArchiveFile(const char* path, int* code) {
    OpenedFile file;
    if (!OpenFile(path, OpenFor::Read, &file)) {
        *code = E_EOPEN;
        return nullptr;
    }
    return LoadArchive(file.stream, file.id, code);
}

ArchiveHandle* LoadArchive(FILE* stream, const FileId& file, int* code) {
    ArchiveHandle* h = NewHandle();
    if (!h) {
        fclose(stream);
        *code = E_NO_MEMORY;
        return nullptr;
    }
    h->stream = stream;
    h->file = file;
    GiveStreamBuffer(h);
    // A short file leaves the missing header bytes zero.
    unsigned char raw[HEADER_SIZE] = {};
    if (fread(raw, 1, HEADER_SIZE, h->stream) < 8) clearerr(h->stream);
    h->header = DecodeHeader(raw);
    if (h->header.magic != ARCHIVE_MAGIC) {
        ReleaseHandle(h);
        *code = E_UNKNOWN_FORMAT;
        return nullptr;
    }
    int32_t at = StoredPosition(h->header.directoryOffset);
    if (at < 0 || fseek(h->stream, at, SEEK_SET) != 0) {
        h->directory = LoadStatus::CutShort;
    } else {
        h->root = LoadEntries(nullptr, nullptr, h->stream, &h->directory);
    }
    if (h->directory == LoadStatus::NoMemory || (h->root && !GrowListing(h->listing, 0))) {
        ReleaseHandle(h);
        *code = E_NO_MEMORY;
        return nullptr;
    }
    h->current = h->root;
    if (h->root) {
        h->listing.chain[0] = h->root;
        h->listing.start[0] = h->root->name ? 0 : 1;
    }
    return h;
}

namespace {

// Copies one component for the host: nothing in a reported name may step out
// of the folder it is extracted to.
size_t PutComponent(const DirEntry* e, char* out, size_t room) {
    if (e->nameLength == 1 && e->name[0] == '.') {
        return room ? (out[0] = '_', 1) : 0;
    }
    if (e->nameLength == 2 && e->name[0] == '.' && e->name[1] == '.') {
        size_t n = room < 2 ? room : 2;
        memset(out, '_', n);
        return n;
    }
    size_t n = e->nameLength < room ? e->nameLength : room;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)e->name[i];
        out[i] = (c < 0x20 || c == '\\' || c == '/' || c == ':') ? '_' : char(c);
    }
    return n;
}

}  // namespace

int ReadEntry(ArchiveHandle* h, tHeaderData* data) {
    long change = 0;
    DirEntry* next = NextEntry(h->current, &change);
    if (!next) {
        h->current = nullptr;
        // A directory cut short ends its listing with an error, so the host
        // learns that the entries it saw are not all the archive held.
        return h->directory == LoadStatus::CutShort ? E_BAD_ARCHIVE : E_END_ARCHIVE;
    }
    ListingPath& l = h->listing;
    size_t depth = size_t(long(l.depth) + change);
    if (!GrowListing(l, depth)) return E_NO_MEMORY;
    h->current = next;
    l.depth = depth;
    l.chain[depth] = next;
    l.start[depth] = !next->name ? depth + 1 : l.chain[depth - 1]->name ? l.start[depth - 1] : depth;

    constexpr size_t room = sizeof(data->FileName) - 1;
    size_t at = 0;
    for (size_t d = l.start[depth]; d <= depth && at < room; ++d) {
        if (d > l.start[depth]) data->FileName[at++] = kReportSeparator;
        at += PutComponent(l.chain[d], data->FileName + at, room - at);
    }
    data->FileName[at] = 0;
    DescribeEntry(next, data);
    return 0;
}

bool HasArchiveMagic(const char* path) {
    FILE* f = OpenStream(path, "rb");
    if (!f) return false;
    unsigned char raw[8] = {};
    size_t got = fread(raw, 1, sizeof raw, f);
    fclose(f);
    return got == sizeof raw && GetU32(raw + 4) == ARCHIVE_MAGIC;
}
