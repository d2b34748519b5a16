// The directory tree in memory: one DirEntry per record, linked explicitly.
// An entry owns its name, its child chain (through firstChild) and the
// siblings after it (through next); parent and prev are back links.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/stored_time.h"

struct DirEntry {
    uint32_t flags;
    uint32_t nameLength;
    char* name;  // none for a loaded entry without a name
    uint64_t dataOffset;
    uint64_t creationTime;  // local time (platform/stored_time.h)
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t attributes;
    uint32_t childCount;
    uint32_t childrenLoaded;  // only while loading
    uint32_t reservedWord;
    uint32_t method;
    uint32_t packedSize;
    uint32_t unpackedSize;
    DirEntry* parent;
    DirEntry* firstChild;
    DirEntry* next;
    DirEntry* prev;
};

// How a directory load ended.
enum class LoadStatus {
    Whole,     // every record the counts call for was read
    Empty,     // not a single byte where the directory should start
    CutShort,  // the file, or a length in it, ended the directory early
    NoMemory,  // an allocation failed; the records read before it are kept
};

// A zeroed entry, or none when memory runs out.
DirEntry* NewEntry();

// Reads the record at the stream's position as a child of parent (after prev,
// or as the first child when prev is parent), everything below it and the
// siblings that parent's childCount still calls for. With no parent and no
// prev it reads the root record and the whole tree. Returns the first entry
// read, or none. Walks iteratively: nesting and width cost no stack. The
// stream is left where the last record read ends.
DirEntry* LoadEntries(DirEntry* parent, DirEntry* prev, FILE* stream, LoadStatus* status = nullptr);

// Writes the records of first, the siblings after it and all their descendants
// at the stream's position. A directory's childCount is written as the length
// of its child chain, so what is written reads back as the tree in memory.
// False when memory or a write failed.
bool SaveEntries(const DirEntry* first, FILE* stream);

// Pre-order successor, or none after the last entry. depthChange, when given,
// receives how many levels deeper the successor lies (1, 0 or negative).
DirEntry* NextEntry(const DirEntry* entry, long* depthChange = nullptr);

// Releases entry and its name, nothing else.
void FreeEntry(DirEntry* entry);
// Releases entry, everything below it and every sibling after it.
void FreeEntryTree(DirEntry* entry);

// Number of entries in dir's child chain.
uint32_t ChildChainLength(const DirEntry* dir);
