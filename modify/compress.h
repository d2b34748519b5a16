// Compressing one source file into the archive being written: one zlib stream
// at the fastest level, appended at the stream's position.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include "plugin/handle.h"

// The deflate state and the two CHUNK_SIZE buffers of a whole packing call:
// set up once and reset between files, which gives the same bytes as a fresh
// state per file without setting one up each time.
class Compressor {
public:
    Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor();

    // Readies the state for the next file: 0 or E_NO_MEMORY.
    int Begin();

    z_stream stream{};
    unsigned char* input;
    unsigned char* output;

private:
    bool initialised_ = false;
};

// Appends source as one zlib stream to handle's stream and fills in handle's
// current entry: dataOffset, packedSize, and unpackedSize as the bytes actually
// read. Progress is reported before each chunk is read, with what is left of
// sourceSize (the length the source had when it was found), at most
// CHUNK_SIZE. 0, E_EABORTED, E_EREAD, E_EWRITE (also when the source reaches
// 4 GiB or the archive 2 GiB), E_BAD_DATA or E_NO_MEMORY.
int CompressSourceFile(ArchiveHandle* handle, FILE* source, uint64_t sourceSize, Compressor& compressor);
