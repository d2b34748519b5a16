// The limit for extraction: every file entry of an archive inflated with one
// zlib state (reset between entries) in CHUNK_SIZE pieces, written under a
// folder with plain system calls. No times, no checks beyond the essential:
// what is left is the work any extractor must do.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "archive/entry.h"
#include "archive/format.h"
#include "bench/write_all.h"

namespace {

// Reads exactly the entry's packedSize bytes, starting at StoredPosition(dataOffset), with pread.
// Each chunk is drained through the output buffer. The result is true only if the zlib stream
// reaches its end; running out of packed bytes first gives false.
bool Inflate(int in, const DirEntry* e, int out, z_stream& z, unsigned char* input, unsigned char* output) {
    if (inflateReset(&z) != Z_OK) return false;
    off_t at = off_t(StoredPosition(e->dataOffset));
    uint32_t left = e->packedSize;
    int last = Z_OK;
    // The loop stops at stream end even if packed bytes remain, and stops when left reaches 0 even
    // without stream end.
    while (last != Z_STREAM_END && left) {
        ssize_t got = pread(in, input, left < CHUNK_SIZE ? left : CHUNK_SIZE, at);
        // A return of 0 means the archive ends before the entry's packed bytes do.
        if (got <= 0) return false;
        at += got;
        left -= uint32_t(got);
        z.next_in = input;
        z.avail_in = uInt(got);
        do {
            z.next_out = output;
            z.avail_out = CHUNK_SIZE;
            last = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is negative but only means no progress was possible with the input given
            // so far, so it is not treated as corrupt data.
            if (last < 0 && last != Z_BUF_ERROR) return false;
            if (!WriteAll(out, output, CHUNK_SIZE - z.avail_out)) return false;
        } while (z.avail_out == 0 && last != Z_STREAM_END);
    }
    return last == Z_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ARCHIVE OUTDIR\n", argv[0]);
        return 2;
    }
    FILE* archive = fopen(argv[1], "rb");
    unsigned char raw[HEADER_SIZE];
    if (!archive || fread(raw, 1, HEADER_SIZE, archive) != HEADER_SIZE) return 1;
    ArchiveHeader header = DecodeHeader(raw);
    // LoadEntries is handed the stream already positioned at the directory, so this seek must come
    // first.
    if (fseek(archive, StoredPosition(header.directoryOffset), SEEK_SET) != 0) return 1;
    DirEntry* root = LoadEntries(nullptr, nullptr, archive);
    if (!root) return 1;

    // One allocation is split in two: input is the first CHUNK_SIZE bytes and output the second.
    auto* buffers = static_cast<unsigned char*>(malloc(2 * size_t(CHUNK_SIZE)));
    z_stream z{};
    if (!buffers || inflateInit(&z) != Z_OK) return 1;
    const std::string base = argv[2];
    mkdir(base.c_str(), 0777);
    // pread on the FILE's descriptor reads at explicit offsets, so it never depends on the
    // stream's position.
    int in = fileno(archive), failed = 0;
    for (const DirEntry* e = NextEntry(root); e; e = NextEntry(e)) {
        std::string path;
        // Climbs parent links until an entry with no name, prepending "/name" at each step. For
        // example, b inside a gives "/a/b", and then base is put in front.
        for (const DirEntry* x = e; x && x->name; x = x->parent) {
            path.insert(0, x->name);
            path.insert(path.begin(), '/');
        }
        path = base + path;
        if (e->flags & ENTRY_DIRECTORY) {
            mkdir(path.c_str(), 0777);
            continue;
        }
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        bool ok = out >= 0 && Inflate(in, e, out, z, buffers, buffers + CHUNK_SIZE);
        // A failed close counts as a failure, just as a failed write does.
        if (out >= 0 && close(out) != 0) ok = false;
        if (!ok) {
            fprintf(stderr, "%s: failed\n", path.c_str());
            ++failed;
        }
    }
    inflateEnd(&z);
    free(buffers);
    // The tree below root is freed first, then root itself.
    FreeEntryTree(root->firstChild);
    FreeEntry(root);
    fclose(archive);
    return failed ? 1 : 0;
}
