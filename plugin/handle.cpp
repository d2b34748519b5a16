#include "plugin/handle.h"

#include <stdlib.h>
#include <string.h>

#include "platform/basics.h"
#include "platform/winapi.h"
#include "plugin/host_convention.h"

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

ArchiveHandle* OpenArchiveFile(const DiskPath& path, int* code) {
    OpenedFile file;
    if (!OpenFile(path, OpenFor::Read, &file)) {
        *code = E_EOPEN;
        return nullptr;
    }
    return LoadArchive(file.stream, file.id, code);
}

ArchiveHandle* LoadArchive(FILE* stream, const FileId& file, int* code, DataReads reads) {
    ArchiveHandle* h = NewHandle();
    if (!h) {
        fclose(stream);
        *code = E_NO_MEMORY;
        return nullptr;
    }
    h->stream = stream;
    h->file = file;
    // Entries picked one by one are each a read of their own: a stream buffer
    // would read ahead of the next seek, and entries listed in reverse of
    // their data's order would be read again. Copied in turn, many small ones
    // share each read of the buffer.
    if (reads == DataReads::InTurn)
        GiveStreamBuffer(h);
    else
        setvbuf(h->stream, nullptr, _IONBF, 0);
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

// Windows takes these names, before the first dot and less trailing spaces,
// for devices in every folder: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with
// the superscript digits 1-3, in the ANSI code page or in UTF-8), CONIN$ and
// CONOUT$, in any case.
bool IsDeviceName(const char* name, size_t n) {
    size_t stem = 0;
    while (stem < n && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    char folded[8];
    if (stem < 3 || stem > sizeof folded) return false;
    for (size_t i = 0; i < stem; ++i) folded[i] = FoldCase(name[i]);
    auto is = [&](const char* word) { return strlen(word) == stem && memcmp(folded, word, stem) == 0; };
    if (is("con") || is("prn") || is("aux") || is("nul") || is("conin$") || is("conout$")) return true;
    if (memcmp(folded, "com", 3) != 0 && memcmp(folded, "lpt", 3) != 0) return false;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(folded) + 3;
    if (stem == 4) return (d[0] >= '0' && d[0] <= '9') || d[0] == 0xB9 || d[0] == 0xB2 || d[0] == 0xB3;
    return stem == 5 && d[0] == 0xC2 && (d[1] == 0xB9 || d[1] == 0xB2 || d[1] == 0xB3);
}

bool IsTrailingDrop(char c) { return c == '.' || (kWindowsNameRules && c == ' '); }

// How many leading characters of a component are shown as they are: the rest
// shows as "_". "." and ".." would step out of the folder; Windows drops a
// name's trailing dots and spaces, so "file." would land on "file".
size_t KeptLength(const char* name, size_t n) {
    size_t keep = n;
    while (keep > 0 && IsTrailingDrop(name[keep - 1])) --keep;
    if (kWindowsNameRules || (keep == 0 && n <= 2)) return keep;
    return n;  // elsewhere trailing dots are part of a name, but "." and ".." are not names
}

char Shown(unsigned char c) { return (c < 0x20 || c == '\\' || c == '/' || c == ':') ? '_' : char(c); }

// Copies one component for the host: nothing in a reported name may step out
// of the folder it is extracted to or become something else on disk. Sets
// *cut when it did not fit room.
size_t PutComponent(const DirEntry* e, char* out, size_t room, bool* cut) {
    const char* name = e->name ? e->name : "";
    size_t n = e->name ? e->nameLength : 0;
    size_t keep = KeptLength(name, n);
    size_t at = 0;
    if (kWindowsNameRules && IsDeviceName(name, n)) {
        if (room == 0) return *cut = true, 0;
        out[at++] = '_';
    }
    for (size_t i = 0; i < n; ++i) {
        if (at == room) return *cut = true, at;
        out[at++] = i < keep ? Shown((unsigned char)name[i]) : '_';
    }
    return at;
}

// What is left of the last component of a path cut short obeys the same
// rules: the cut may leave ".", "..", a trailing dot or a device name.
void FixCutComponent(char* part, size_t n) {
    for (size_t keep = KeptLength(part, n); keep < n; ++keep) part[keep] = '_';
    if (kWindowsNameRules && n > 0 && IsDeviceName(part, n)) {
        memmove(part + 1, part, n - 1);
        part[0] = '_';
    }
}

}  // namespace

int ReadEntry(ArchiveHandle* h, char* out, size_t room, tHeaderData* data) {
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

    size_t at = 0, part = 0;
    bool cut = false;
    for (size_t d = l.start[depth]; d <= depth && !cut; ++d) {
        if (d > l.start[depth]) {
            if (at == room) {
                cut = true;
                break;
            }
            out[at++] = kReportSeparator;
        }
        part = at;
        at += PutComponent(l.chain[d], out + at, room - at, &cut);
    }
    if (cut) {
        // A path cut after a separator ends with the component before it.
        if (at > 0 && out[at - 1] == kReportSeparator) {
            part = --at;
            while (part > 0 && out[part - 1] != kReportSeparator) --part;
        }
        FixCutComponent(out + part, at - part);
    }
    out[at] = 0;
    DescribeEntry(next, data);
    return 0;
}

int ReadEntry(ArchiveHandle* handle, tHeaderData* data) {
    return ReadEntry(handle, data->FileName, sizeof data->FileName - 1, data);
}

bool HasArchiveMagic(const DiskPath& path) {
    FILE* f = OpenStream(path, "rb");
    if (!f) return false;
    unsigned char raw[8] = {};
    size_t got = fread(raw, 1, sizeof raw, f);
    fclose(f);
    return got == sizeof raw && GetU32(raw + 4) == ARCHIVE_MAGIC;
}
