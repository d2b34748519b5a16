// The record behind a host handle and behind every archive being written.
#pragma once

#include <stdio.h>

#include "archive/entry.h"
#include "archive/format.h"
#include "platform/disk_path.h"
#include "platform/disk.h"
#include "plugin/progress.h"
#include "plugin/wcxhead.h"

// Where the listing stands: the ancestors of the entry last reported, by
// depth, and where its path starts, so that a path is built from the chain in
// hand without walking up a tree of any depth.
struct ListingPath {
    DirEntry** chain;  // chain[d]: the ancestor at depth d (the root at 0)
    size_t* start;     // start[d]: depth of the first component of chain[d]'s path
    size_t capacity;   // depths allocated
    size_t depth;      // depth of the entry last reported
    char* text;        // the path last reported, as shown
    size_t textCapacity;
    WideChar* wide;    // the same as the wide listing shows it
    size_t wideCapacity;
};

struct ArchiveHandle {
    FILE* stream;
    unsigned char* streamBuffer;  // stream's own buffer, freed after it is closed
    ArchiveHeader header;
    DirEntry* root;
    DirEntry* current;
    LoadStatus directory;  // how loading the directory ended
    int64_t directoryEnd;  // where the directory's last record ends, when it was read whole
    ListingPath listing;
    FileId file;  // which file stream reads, when it reads one
    Callbacks callbacks;  // set by the host for this handle
};

// A zeroed handle, or none when memory runs out.
ArchiveHandle* NewHandle();
// Gives the handle's stream a CHUNK_SIZE buffer on the heap, so that the
// records and the pieces of small entries reach the disk in large writes.
// Without memory the stream keeps the buffer it has.
void GiveStreamBuffer(ArchiveHandle* handle);
// Closes the stream, frees the tree and the handle.
void ReleaseHandle(ArchiveHandle* handle);

// Opens an archive for reading, loading its whole directory. On failure
// returns none and sets *code to E_EOPEN, E_UNKNOWN_FORMAT or E_NO_MEMORY.
ArchiveHandle* OpenArchiveFile(const DiskPath& path, int* code);
// How an archive's data will be read: entry by entry as a host picks them,
// or all of them, one after another, to be copied.
enum class DataReads { AsPicked, InTurn };
// The same for an archive already open: the handle takes the stream, and on
// failure closes it (E_UNKNOWN_FORMAT or E_NO_MEMORY).
ArchiveHandle* LoadArchive(FILE* stream, const FileId& file, int* code, DataReads reads = DataReads::AsPicked);

// How long a path a listing reports: at most limit bytes of the archive's
// encoding, or with wide limit UTF-16 units as the wide listing shows them.
// A cut never splits a character.
struct PathRoom {
    size_t limit;
    bool wide;
};
constexpr PathRoom kHeaderRoom = {259, false};     // ReadHeader
constexpr PathRoom kHeaderExRoom = {1023, false};  // ReadHeaderEx
constexpr PathRoom kHeaderExWRoom = {1023, true};  // ReadHeaderExW

// Moves the cursor to the next entry in pre-order and describes it for the
// host: its path, made safe and cut to room, into *path (NUL-terminated text
// the handle owns until its next listing call), and PackSize, UnpSize,
// FileTime and FileAttr into facts. 0; at the end E_END_ARCHIVE, or
// E_BAD_ARCHIVE when the directory was cut short; E_NO_MEMORY when the
// listing cannot grow.
int ReadEntry(ArchiveHandle* handle, PathRoom room, const char** path, tHeaderData* facts);
// The same into the host's narrow record, its name cut to 259 bytes.
int ReadEntry(ArchiveHandle* handle, tHeaderData* data);
// A path ReadEntry gave, as the wide listing shows it (a byte of no
// character as U+FFFD): *length units, without a NUL, in text the handle
// owns until its next listing call. False when memory runs out.
bool WidenPath(ArchiveHandle* handle, const char* path, const WideChar** wide, size_t* length);

// True when the file can be opened and carries the magic.
bool HasArchiveMagic(const DiskPath& path);
