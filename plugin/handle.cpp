#include "plugin/handle.h"

#include <stdlib.h>
#include <string.h>

#include "platform/basics.h"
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
    free(handle->listing.text);
    free(handle->listing.wide);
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
        if (h->directory == LoadStatus::Whole) h->directoryEnd = ftell(h->stream);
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

// The path being reported, a character at a time while it fits its room.
struct PathBuilder {
    char* out;
    PathRoom room;
    size_t at = 0;    // bytes written
    size_t used = 0;  // of room
    size_t Units(size_t bytes) const { return room.wide ? (bytes == 4 ? 2 : 1) : bytes; }
    // Appends one character of n bytes: false, with nothing written, when it does not fit.
    bool Put(const char* c, size_t n) {
        if (used + Units(n) > room.limit) return false;
        memcpy(out + at, c, n);
        at += n;
        used += Units(n);
        return true;
    }
};

// Appends one component as the host is shown it: nothing in a reported name
// may step out of the folder it is extracted to or become something else on
// disk. False when it did not fit.
bool PutComponent(const DirEntry* e, PathBuilder& b) {
    const char* name = e->name ? e->name : "";
    size_t n = e->name ? e->nameLength : 0;
    size_t keep = KeptLength(name, n);
    if (kWindowsNameRules && IsDeviceName(name, n) && !b.Put("_", 1)) return false;
    for (size_t i = 0; i < n;) {
        const auto* c = reinterpret_cast<const unsigned char*>(name) + i;
        size_t length = ArchiveCharLength(c, n - i);
        char single = i < keep && !IsLoneLeadByte(*c) ? Shown(*c) : '_';
        if (!b.Put(length == 1 ? &single : name + i, length)) return false;
        i += length;
    }
    return true;
}

// What is left of the last component of a path cut short, from part on,
// obeys the same rules: the cut may leave ".", "..", a trailing dot or a
// device name, whose "_" in front then takes the last character's room.
void FixCutComponent(PathBuilder& b, size_t part) {
    auto dropTrailing = [&] {
        for (size_t keep = part + KeptLength(b.out + part, b.at - part); keep < b.at; ++keep) b.out[keep] = '_';
    };
    dropTrailing();
    if (!kWindowsNameRules || b.at == part || !IsDeviceName(b.out + part, b.at - part)) return;
    memmove(b.out + part + 1, b.out + part, b.at - part);
    b.out[part] = '_';
    ++b.at;
    ++b.used;
    if (b.used <= b.room.limit) return;
    size_t last = part + 1;
    for (size_t i = last; i < b.at; i += ArchiveCharLength(reinterpret_cast<const unsigned char*>(b.out) + i, b.at - i))
        last = i;
    b.used -= b.Units(b.at - last);
    b.at = last;
    dropTrailing();
}

// Room for the longest path a listing reports: a UTF-16 unit takes at most
// three bytes (a character of four takes two units), with room for the NUL.
bool GrowText(ListingPath& l, PathRoom room) {
    size_t need = (room.wide ? 3 : 1) * room.limit + 2;
    if (need <= l.textCapacity) return true;
    auto* text = static_cast<char*>(realloc(l.text, need));
    if (!text) return false;
    l.text = text;
    l.textCapacity = need;
    return true;
}

}  // namespace

int ReadEntry(ArchiveHandle* h, PathRoom room, const char** path, tHeaderData* data) {
    ListingPath& l = h->listing;
    if (!GrowText(l, room)) return E_NO_MEMORY;
    long change = 0;
    DirEntry* next = NextEntry(h->current, &change);
    if (!next) {
        h->current = nullptr;
        // A directory cut short ends its listing with an error, so the host
        // learns that the entries it saw are not all the archive held.
        return h->directory == LoadStatus::CutShort ? E_BAD_ARCHIVE : E_END_ARCHIVE;
    }
    size_t depth = size_t(long(l.depth) + change);
    if (!GrowListing(l, depth)) return E_NO_MEMORY;
    h->current = next;
    l.depth = depth;
    l.chain[depth] = next;
    l.start[depth] = !next->name ? depth + 1 : l.chain[depth - 1]->name ? l.start[depth - 1] : depth;

    PathBuilder b{l.text, room};
    size_t part = 0, before = 0;  // where the last component and the one before it begin
    bool cut = false;
    for (size_t d = l.start[depth]; d <= depth && !cut; ++d) {
        if (d > l.start[depth] && !b.Put(&kReportSeparator, 1)) {
            cut = true;
            break;
        }
        before = part;
        part = b.at;
        cut = !PutComponent(l.chain[d], b);
    }
    if (cut) {
        // A path cut after a separator ends with the component before it.
        if (b.at > 0 && b.at == part && part > before) {
            b.at = part - 1;
            b.used -= b.Units(1);
            part = before;
        }
        FixCutComponent(b, part);
    }
    b.out[b.at] = 0;
    *path = b.out;
    DescribeEntry(next, data);
    return 0;
}

int ReadEntry(ArchiveHandle* handle, tHeaderData* data) {
    const char* path = nullptr;
    int code = ReadEntry(handle, kHeaderRoom, &path, data);
    if (code == 0) memcpy(data->FileName, path, strlen(path) + 1);
    return code;
}

bool WidenPath(ArchiveHandle* h, const char* path, const WideChar** wide, size_t* length) {
    ListingPath& l = h->listing;
    size_t n = strlen(path);
    // A unit takes a byte at least.
    if (n > l.wideCapacity) {
        auto* grown = static_cast<WideChar*>(realloc(l.wide, n * sizeof(WideChar)));
        if (!grown) return false;
        l.wide = grown;
        l.wideCapacity = n;
    }
    *wide = l.wide;
    *length = 0;
    *length = WidenArchiveName(path, n, l.wide);
    return true;
}

bool HasArchiveMagic(const DiskPath& path) {
    FILE* f = OpenStream(path, "rb");
    if (!f) return false;
    unsigned char raw[8] = {};
    size_t got = fread(raw, 1, sizeof raw, f);
    fclose(f);
    return got == sizeof raw && GetU32(raw + 4) == ARCHIVE_MAGIC;
}
