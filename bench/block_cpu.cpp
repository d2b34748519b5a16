// The CPU time one thread spends on a block of packing: every regular file
// below a folder cut into blocks and each compressed as the packing workers
// do, with the previous block's tail as dictionary, timed on the thread's own
// clock. The work of a file spreads over as many threads as it has blocks,
// so this per-block time, and the number of blocks, is what more cores
// divide. --no-dictionary leaves the dictionaries out, to show what they
// cost. Usage: block_cpu FOLDER [--no-dictionary]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "modify/compress.h"

namespace {

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    bool dictionaries = argc == 2;
    if (argc != 2 && !(argc == 3 && !strcmp(argv[2], "--no-dictionary"))) {
        fprintf(stderr, "usage: %s FOLDER [--no-dictionary]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> input(kDictionarySize + kBlockSize), output(kBlockOutputSize);
    BlockCompressor compressor;
    std::vector<double> times;
    uint64_t bytes = 0, packed = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        FILE* f = fopen(e.path().c_str(), "rb");
        if (!f) return 1;
        size_t dictionary = 0;
        for (;;) {
            size_t got = fread(input.data() + kDictionarySize, 1, kBlockSize, f);
            int next = got == kBlockSize ? fgetc(f) : EOF;
            bool last = next == EOF;
            if (!last) ungetc(next, f);
            size_t produced;
            uint32_t check;
            double before = ThreadSeconds();
            int code = compressor.Compress(input.data() + kDictionarySize - dictionary, dictionary,
                                           input.data() + kDictionarySize, got, last, output.data(), &produced, &check);
            times.push_back(ThreadSeconds() - before);
            if (code) return 1;
            bytes += got;
            packed += produced;
            if (last) break;
            memmove(input.data(), input.data() + kBlockSize, kDictionarySize);
            dictionary = dictionaries ? kDictionarySize : 0;
        }
        fclose(f);
    }
    double total = 0;
    for (double t : times) total += t;
    std::vector<double> full = times;
    std::sort(full.begin(), full.end());
    printf("%zu blocks, %.1f MB -> %.1f MB: %.2f s CPU, %.0f us per block on average (median %.0f us), %.1f MB/s per core\n",
           times.size(), bytes / 1e6, packed / 1e6, total, total / double(times.size()) * 1e6,
           full[full.size() / 2] * 1e6, bytes / 1e6 / total);
    return 0;
}
