// The format writer's compression: every file's data are one zlib stream at
// the fastest level, made of blocks of kBlockSize bytes of the file that are
// compressed apart, each with the previous block's last kDictionarySize bytes
// as its dictionary, and joined. Every block but the last ends on a byte
// boundary (a sync flush); the last ends the deflate data. A file of one
// block is the stream one deflate call over it gives.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "archive/format.h"
#include "plugin/wcxhead.h"

// A block is the piece progress is told about too.
constexpr size_t kBlockSize = CHUNK_SIZE;
constexpr size_t kDictionarySize = size_t(32) << 10;
// Room for a block's output whatever its data: what does not compress is
// stored, a few bytes for every 64 KiB.
constexpr size_t kBlockOutputSize = kBlockSize + kBlockSize / 16 + 64;

constexpr uint64_t SIZE_LIMIT = uint64_t(1) << 32;  // sizes are 32-bit fields

// What the stream starts and ends with: the zlib header of the fastest
// level, and after the deflate data the Adler-32 of the file, high byte first.
constexpr unsigned char kStreamHeader[2] = {0x78, 0x01};
void EncodeStreamCheck(uint32_t check, unsigned char out[4]);
// The Adler-32 of size bytes of data, at most a block.
uint32_t DataCheck(const unsigned char* data, size_t size);
// The check value of a file from that of its start and that of the len2
// bytes that follow (a block at most).
uint32_t CombineChecks(uint32_t first, uint32_t second, size_t len2);

// What progress tells before the next block of a source of sourceSize bytes
// of which read have been read: what is left, at most a block.
inline uint32_t ProgressPiece(uint64_t sourceSize, uint64_t read) {
    uint64_t left = sourceSize > read ? sourceSize - read : 0;
    return uint32_t(left < kBlockSize ? left : kBlockSize);
}

// One deflate state, set up on first use and reset between blocks: one
// block in, its deflate data and its check value out.
class BlockCompressor {
public:
    BlockCompressor() = default;
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;
    ~BlockCompressor();

    // Compresses size bytes of data (at most kBlockSize) after the
    // dictionary (dictionarySize bytes, none for a file's first block) into
    // out (kBlockOutputSize bytes): *produced bytes, and the data's Adler-32
    // into *check. last ends the deflate data; any other block ends on a byte
    // boundary. 0, E_NO_MEMORY, or E_BAD_DATA when deflate did not end as it
    // should.
    int Compress(const unsigned char* dictionary, size_t dictionarySize, const unsigned char* data, size_t size,
                 bool last, unsigned char* out, size_t* produced, uint32_t* check);

private:
    struct State;
    State* state_ = nullptr;
};
