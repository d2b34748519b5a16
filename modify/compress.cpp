#include "modify/compress.h"

#include <stdlib.h>
#include <zlib.h>

#include <new>

#include "archive/format.h"

namespace {

constexpr uint64_t SIZE_LIMIT = uint64_t(1) << 32;  // sizes are 32-bit fields

}  // namespace

struct Compressor::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (initialised) deflateEnd(&z);
        free(input);
        free(output);
    }
    z_stream z{};
    unsigned char* input = static_cast<unsigned char*>(malloc(CHUNK_SIZE));
    unsigned char* output = static_cast<unsigned char*>(malloc(CHUNK_SIZE));
    bool initialised = false;
    int flush = Z_NO_FLUSH;
    int last = Z_OK;
};

Compressor::Compressor() : state_(new (std::nothrow) State) {}

Compressor::~Compressor() = default;

int Compressor::Begin() {
    if (!state_ || !state_->input || !state_->output) return E_NO_MEMORY;
    state_->last = Z_OK;
    if (state_->initialised) return deflateReset(&state_->z) == Z_OK ? 0 : E_NO_MEMORY;
    if (deflateInit(&state_->z, Z_BEST_SPEED) != Z_OK) return E_NO_MEMORY;
    state_->initialised = true;
    return 0;
}

unsigned char* Compressor::Input() { return state_->input; }

void Compressor::Feed(size_t size, bool finish) {
    state_->z.next_in = state_->input;
    state_->z.avail_in = uInt(size);
    state_->flush = finish ? Z_FINISH : Z_NO_FLUSH;
}

bool Compressor::Produce(const unsigned char** data, size_t* size) {
    z_stream& z = state_->z;
    z.next_out = state_->output;
    z.avail_out = CHUNK_SIZE;
    state_->last = deflate(&z, state_->flush);
    *data = state_->output;
    *size = CHUNK_SIZE - z.avail_out;
    return z.avail_out == 0;
}

uint64_t Compressor::Produced() const { return state_->z.total_out; }

bool Compressor::Ended() const { return state_->last == Z_STREAM_END; }

int CompressSourceFile(ArchiveHandle* handle, FILE* source, uint64_t sourceSize, Compressor& compressor) {
    DirEntry* entry = handle->current;
    if (sourceSize >= SIZE_LIMIT) return E_EWRITE;
    entry->unpackedSize = uint32_t(sourceSize);
    if (fseek(source, 0, SEEK_SET) != 0) return E_EREAD;
    if (int code = compressor.Begin()) return code;
    long start = ftell(handle->stream);
    if (start < 0 || start >= POSITION_LIMIT) return E_EWRITE;
    entry->dataOffset = WidenPosition(start);

    uint64_t read = 0;
    bool finish;
    do {
        // Before each chunk, so that a cancel acts within a large source.
        uint64_t left = sourceSize > read ? sourceSize - read : 0;
        if (!ReportProgress(entry, uint32_t(left < CHUNK_SIZE ? left : CHUNK_SIZE))) return E_EABORTED;
        size_t got = fread(compressor.Input(), 1, CHUNK_SIZE, source);
        if (ferror(source)) return E_EREAD;
        read += got;
        if (read >= SIZE_LIMIT) return E_EWRITE;
        // Only a read that ran into the end sets end-of-file: a source of a
        // whole number of chunks ends with an empty final chunk.
        finish = feof(source);
        compressor.Feed(got, finish);
        bool more;
        do {
            const unsigned char* data;
            size_t produced;
            more = compressor.Produce(&data, &produced);
            if (uint64_t(start) + compressor.Produced() >= uint64_t(POSITION_LIMIT)) return E_EWRITE;
            if (fwrite(data, 1, produced, handle->stream) != produced || ferror(handle->stream)) return E_EWRITE;
        } while (more);
    } while (!finish);
    entry->packedSize = uint32_t(compressor.Produced());
    entry->unpackedSize = uint32_t(read);
    return compressor.Ended() ? 0 : E_BAD_DATA;
}
