#include "modify/compress.h"

#include <stdlib.h>

#include "archive/format.h"

namespace {
constexpr uint64_t SIZE_LIMIT = uint64_t(1) << 32;  // sizes are 32-bit fields
}

Compressor::Compressor()
    : input(static_cast<unsigned char*>(malloc(CHUNK_SIZE))), output(static_cast<unsigned char*>(malloc(CHUNK_SIZE))) {}

Compressor::~Compressor() {
    if (initialised_) deflateEnd(&stream);
    free(input);
    free(output);
}

int Compressor::Begin() {
    if (!input || !output) return E_NO_MEMORY;
    if (initialised_) return deflateReset(&stream) == Z_OK ? 0 : E_NO_MEMORY;
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) return E_NO_MEMORY;
    initialised_ = true;
    return 0;
}

int CompressSourceFile(ArchiveHandle* handle, FILE* source, uint64_t sourceSize, Compressor& compressor) {
    DirEntry* entry = handle->current;
    if (sourceSize >= SIZE_LIMIT) return E_EWRITE;
    entry->unpackedSize = uint32_t(sourceSize);
    if (fseek(source, 0, SEEK_SET) != 0) return E_EREAD;
    if (int code = compressor.Begin()) return code;
    long start = ftell(handle->stream);
    if (start < 0 || start >= POSITION_LIMIT) return E_EWRITE;
    entry->dataOffset = WidenPosition(start);

    z_stream& z = compressor.stream;
    uint64_t read = 0;
    int flush, result;
    do {
        // Before each chunk, so that a cancel acts within a large source.
        uint64_t left = sourceSize > read ? sourceSize - read : 0;
        if (!ReportProgress(entry, uint32_t(left < CHUNK_SIZE ? left : CHUNK_SIZE))) return E_EABORTED;
        size_t got = fread(compressor.input, 1, CHUNK_SIZE, source);
        if (ferror(source)) return E_EREAD;
        read += got;
        if (read >= SIZE_LIMIT) return E_EWRITE;
        // Only a read that ran into the end sets end-of-file: a source of a
        // whole number of chunks ends with an empty final chunk.
        flush = feof(source) ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = compressor.input;
        z.avail_in = uInt(got);
        do {
            z.next_out = compressor.output;
            z.avail_out = CHUNK_SIZE;
            result = deflate(&z, flush);
            size_t produced = CHUNK_SIZE - z.avail_out;
            if (uint64_t(start) + z.total_out >= uint64_t(POSITION_LIMIT)) return E_EWRITE;
            if (fwrite(compressor.output, 1, produced, handle->stream) != produced || ferror(handle->stream))
                return E_EWRITE;
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    entry->packedSize = uint32_t(z.total_out);
    entry->unpackedSize = uint32_t(read);
    return result == Z_STREAM_END ? 0 : E_BAD_DATA;
}
