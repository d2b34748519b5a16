#include "modify/compress.h"

#include <stdlib.h>
#include <zlib.h>

#include <new>

#include "archive/format.h"
#include "platform/disk.h"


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

FILE* OpenSource(const DiskPath& path) {
    FILE* file = OpenStream(path, "rb");
    if (file) setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

int ReadChunk(FILE* source, Compressor& compressor, uint64_t* read, bool* finish) {
    size_t got = fread(compressor.Input(), 1, CHUNK_SIZE, source);
    if (ferror(source)) return E_EREAD;
    *read += got;
    if (*read >= SIZE_LIMIT) return E_EWRITE;
    // Only a read that ran into the end sets end-of-file: a source of a
    // whole number of chunks ends with an empty final chunk.
    *finish = feof(source);
    compressor.Feed(got, *finish);
    return 0;
}

int AppendPiece(ArchiveHandle* handle, long start, uint64_t producedAfter, const unsigned char* data, size_t size) {
    if (uint64_t(start) + producedAfter >= uint64_t(POSITION_LIMIT)) return E_EWRITE;
    if (fwrite(data, 1, size, handle->stream) != size || ferror(handle->stream)) return E_EWRITE;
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

    uint64_t read = 0;
    bool finish = false;
    do {
        // Before each chunk, so that a cancel acts within a large source.
        if (!ReportProgress(entry, ProgressPiece(sourceSize, read))) return E_EABORTED;
        if (int code = ReadChunk(source, compressor, &read, &finish)) return code;
        bool more;
        do {
            const unsigned char* data;
            size_t produced;
            more = compressor.Produce(&data, &produced);
            if (int code = AppendPiece(handle, start, compressor.Produced(), data, produced)) return code;
        } while (more);
    } while (!finish);
    entry->packedSize = uint32_t(compressor.Produced());
    entry->unpackedSize = uint32_t(read);
    return compressor.Ended() ? 0 : E_BAD_DATA;
}
