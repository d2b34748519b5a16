// The limit for adding: every regular file below a folder compressed at zlib
// level 1 with one deflate state (reset between files) in CHUNK_SIZE pieces,
// the streams written one after another into a single file, which is synced
// at the end as an archive being finished is. No directory, no names.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/format.h"
#include "bench/write_all.h"

namespace {

// State shared by the whole walk: one deflate stream that is reset per file, two CHUNK_SIZE
// buffers set up by main, the single output descriptor, and a count of files that failed.
struct Loop {
    z_stream z{};
    unsigned char* input;
    unsigned char* output;
    int out;
    int failed = 0;
};

// Resetting makes each file its own complete zlib stream, appended directly after the previous
// one. A read shorter than CHUNK_SIZE is taken as the end and switches to Z_FINISH. A file of
// exactly 2 × CHUNK_SIZE therefore ends with a zero-byte read whose only job is to finish the
// stream.
bool Deflate(Loop& loop, int in) {
    z_stream& z = loop.z;
    if (deflateReset(&z) != Z_OK) return false;
    int flush;
    do {
        ssize_t got = read(in, loop.input, CHUNK_SIZE);
        if (got < 0) return false;
        flush = got < ssize_t(CHUNK_SIZE) ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = loop.input;
        z.avail_in = uInt(got);
        // A full output buffer (avail_out 0) means deflate may still hold output, so the buffer is
        // drained again before more input is read.
        do {
            z.next_out = loop.output;
            z.avail_out = CHUNK_SIZE;
            deflate(&z, flush);
            if (!WriteAll(loop.out, loop.output, CHUNK_SIZE - z.avail_out)) return false;
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    return true;
}

// Takes ownership of dirFd, which is released by closedir or, if fdopendir fails, by close.
// Subfolders are opened relative to it with openat, so no path is ever built.
void Walk(Loop& loop, int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        ++loop.failed;
        return;
    }
    while (dirent* d = readdir(dir)) {
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
        unsigned char type = d->d_type;
        // When d_type is unknown, fstatat without following links decides. A symlink is then
        // neither DT_DIR nor DT_REG and falls through both branches below.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            int sub = openat(dirFd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) Walk(loop, sub);
        } else if (type == DT_REG) {
            int in = openat(dirFd, d->d_name, O_RDONLY | O_CLOEXEC);
            if (in < 0 || !Deflate(loop, in)) ++loop.failed;
            if (in >= 0) close(in);
        }
    }
    closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FOLDER OUTPUT\n", argv[0]);
        return 2;
    }
    Loop loop;
    loop.input = static_cast<unsigned char*>(malloc(CHUNK_SIZE));
    loop.output = static_cast<unsigned char*>(malloc(CHUNK_SIZE));
    loop.out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int top = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!loop.input || !loop.output || loop.out < 0 || top < 0) return 1;
    // Z_BEST_SPEED is level 1, the level this bench measures.
    if (deflateInit(&loop.z, Z_BEST_SPEED) != Z_OK) return 1;
    Walk(loop, top);
    deflateEnd(&loop.z);
    // The fsync is included so the run pays for getting the data onto disk. The exit status is 1
    // if the sync or close fails, or if any file failed.
    bool ok = fsync(loop.out) == 0 && close(loop.out) == 0;
    free(loop.input);
    free(loop.output);
    return ok && !loop.failed ? 0 : 1;
}
