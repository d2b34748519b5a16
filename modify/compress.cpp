#include "modify/compress.h"

#include <zlib.h>

#include <new>

// The parameters deflateInit gives the fastest level, without its wrapper:
// the writer adds header and check value around the joined blocks.
struct BlockCompressor::State {
    z_stream z{};
};

BlockCompressor::~BlockCompressor() {
    if (!state_) return;
    deflateEnd(&state_->z);
    delete state_;
}

int BlockCompressor::Compress(const unsigned char* dictionary, size_t dictionarySize, const unsigned char* data,
                              size_t size, bool last, unsigned char* out, size_t* produced, uint32_t* check) {
    *produced = 0;
    if (!state_) {
        State* s = new (std::nothrow) State;
        if (!s) return E_NO_MEMORY;
        if (deflateInit2(&s->z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete s;
            return E_NO_MEMORY;
        }
        state_ = s;
    } else if (deflateReset(&state_->z) != Z_OK) {
        return E_NO_MEMORY;
    }
    z_stream& z = state_->z;
    if (dictionarySize && deflateSetDictionary(&z, dictionary, uInt(dictionarySize)) != Z_OK) return E_BAD_DATA;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(kBlockOutputSize);
    int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    *produced = kBlockOutputSize - z.avail_out;
    *check = uint32_t(adler32(1, data, uInt(size)));
    // All of it taken and flushed, with room to spare.
    bool whole = z.avail_in == 0 && z.avail_out > 0;
    return whole && result == (last ? Z_STREAM_END : Z_OK) ? 0 : E_BAD_DATA;
}

void EncodeStreamCheck(uint32_t check, unsigned char out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(check >> (24 - 8 * i));
}

uint32_t CombineChecks(uint32_t first, uint32_t second, size_t len2) {
    return uint32_t(adler32_combine(first, second, z_off_t(len2)));
}
