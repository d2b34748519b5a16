// Compressing one source file into the archive being written: one zlib stream
// at the fastest level, appended at the stream's position.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>

#include "platform/disk_path.h"
#include "plugin/handle.h"

// The deflate state and the two CHUNK_SIZE buffers of a whole packing call:
// set up once and reset between files, which gives the same bytes as a fresh
// state per file without setting one up each time. One file is compressed
// chunk by chunk: the caller fills Input(), Feeds it, and takes what each
// Produce gives until it says the chunk is used up.
class Compressor {
public:
    Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor();

    // Readies the state for the next file: 0 or E_NO_MEMORY.
    int Begin();
    // CHUNK_SIZE bytes for the next chunk of the file.
    unsigned char* Input();
    // Takes the first size bytes of Input() as the next chunk; finish marks
    // the last, after which the stream ends.
    void Feed(size_t size, bool finish);
    // Deflates into the output buffer once: *data and *size tell what came
    // out (possibly nothing). True while the buffer was filled, so that more
    // may follow; false once the chunk is used up.
    bool Produce(const unsigned char** data, size_t* size);
    // The length of the stream so far, and whether the last chunk ended it.
    uint64_t Produced() const;
    bool Ended() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

constexpr uint64_t SIZE_LIMIT = uint64_t(1) << 32;  // sizes are 32-bit fields

// What progress tells before the next chunk of a source of sourceSize bytes
// of which read have been read: what is left, at most CHUNK_SIZE.
inline uint32_t ProgressPiece(uint64_t sourceSize, uint64_t read) {
    uint64_t left = sourceSize > read ? sourceSize - read : 0;
    return uint32_t(left < CHUNK_SIZE ? left : CHUNK_SIZE);
}

// Opens a source file to be read chunk by chunk straight into the
// compressor's input, without a stream buffer to fill and copy from.
FILE* OpenSource(const DiskPath& path);

// Reads the next chunk of source into the compressor's input and feeds it,
// adding what was read to *read and telling in *finish whether it was the
// last: 0, E_EREAD, or E_EWRITE once the source reaches 4 GiB.
int ReadChunk(FILE* source, Compressor& compressor, uint64_t* read, bool* finish);

// Appends size bytes of a stream that began at start, whose length with them
// is producedAfter: 0, or E_EWRITE when a write fails or the archive would
// reach 2 GiB.
int AppendPiece(ArchiveHandle* handle, long start, uint64_t producedAfter, const unsigned char* data, size_t size);

// Appends source as one zlib stream to handle's stream and fills in handle's
// current entry: dataOffset, packedSize, and unpackedSize as the bytes actually
// read. Progress is reported before each chunk is read, with what is left of
// sourceSize (the length the source had when it was found), at most
// CHUNK_SIZE. 0, E_EABORTED, E_EREAD, E_EWRITE (also when the source reaches
// 4 GiB or the archive 2 GiB), E_BAD_DATA or E_NO_MEMORY.
int CompressSourceFile(ArchiveHandle* handle, FILE* source, uint64_t sourceSize, Compressor& compressor);
