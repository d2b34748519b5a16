// Packing in blocks on the system the build is for: run natively and, for
// the Windows builds, under Wine, where no test framework is at hand. The
// threads there change nothing in the bytes, and each file reads back.
// Prints "N passed, M failed".
#include <stdio.h>
#include <zlib.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "modify/block_writer.h"

namespace {

// Shared by every EXPECT. main reports them and fails if any check failed.
int checks = 0, failures = 0;

// A failed check is logged and counted, and the run goes on.
#define EXPECT(cond)                                                      \
    do {                                                                  \
        ++checks;                                                         \
        if (!(cond)) {                                                    \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

using Bytes = std::vector<unsigned char>;

// A linear congruential sequence kept as the top byte of each 32-bit state. The same seed always
// gives the same bytes.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = (unsigned char)(seed >> 24);
    }
    return b;
}

// A 20-character phrase repeated, so the data compresses well.
Bytes Text(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)("the quick brown fox "[i % 20]);
    return b;
}

DiskPath Disk(const std::string& path) { return DiskFromArchiveName(path.c_str()); }

// fwrite is skipped for empty data, and a failing fclose also counts as failure.
bool WriteBytes(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

// It flushes first so that buffered writes count toward the size taken from ftell. A short read
// returns empty.
Bytes Contents(FILE* f) {
    Bytes out;
    fflush(f);
    fseek(f, 0, SEEK_END);
    out.resize(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (!out.empty() && fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    return out;
}

struct Packed {
    Bytes stream;
    std::vector<DirEntry> entries;
};

Packed Pack(const std::string& dir, const std::vector<std::string>& names, const std::vector<Bytes>& sources,
            int threads) {
    // h.current points at entry i while Add runs, and the writer fills in that entry.
    std::deque<DirEntry> entries(names.size());
    ArchiveHandle h{};
    h.stream = tmpfile();
    Packed p;
    if (!h.stream) return p;
    // Four leading bytes put the data at offset 4, so entries must record their real offsets.
    fwrite("head", 1, 4, h.stream);
    {
        ThreadPool pool(threads);
        EXPECT(pool.Threads() == threads);
        BlockWriter writer(&h, pool);
        for (size_t i = 0; i < names.size(); ++i) {
            h.current = &entries[i];
            EXPECT(writer.Add(Disk(dir + "/" + names[i]), sources[i].size()) == 0);
        }
        EXPECT(writer.Finish() == 0);
    }
    p.entries.assign(entries.begin(), entries.end());
    p.stream = Contents(h.stream);
    fclose(h.stream);
    return p;
}

void TheThreadsChangeNothing(const std::string& dir) {
    std::vector<std::string> names;
    std::vector<Bytes> sources;
    auto add = [&](const std::string& name, const Bytes& b) {
        EXPECT(WriteBytes(dir + "/" + name, b));
        names.push_back(name);
        sources.push_back(b);
    };
    // Forty whole chunks plus 3 bytes leaves a short final chunk.
    add("big", Noise(40 * CHUNK_SIZE + 3, 1));
    for (int i = 0; i < 12; ++i) {
        // Appended, not concatenated: g++ 12 warns falsely on "n" + to_string().
        std::string n = "n", s = "s";
        add(n.append(std::to_string(i)), Noise(CHUNK_SIZE / 2 + size_t(i), uint32_t(9 + i)));
        // The lengths run from 40 bytes (i = 0) to 40 + 29999 * 11 = 329029 (i = 11).
        add(s.append(std::to_string(i)), Text(size_t(40 + 29999 * i)));
    }
    add("empty", {});

    Packed one = Pack(dir, names, sources, 1);
    EXPECT(one.entries.size() == names.size() && one.stream.size() > 40 * CHUNK_SIZE);
    for (size_t i = 0; i < one.entries.size(); ++i) {
        const DirEntry& e = one.entries[i];
        // One spare byte makes output longer than the source show up as a length mismatch, and the
        // buffer is never empty.
        Bytes out(sources[i].size() + 1);
        uLongf length = uLongf(out.size());
        EXPECT(e.dataOffset + e.packedSize <= one.stream.size() &&
               uncompress(out.data(), &length, one.stream.data() + e.dataOffset, e.packedSize) == Z_OK &&
               Bytes(out.begin(), out.begin() + long(length)) == sources[i]);
    }
    Packed three = Pack(dir, names, sources, 3);
    // Three threads must give the very same bytes as one.
    EXPECT(three.stream == one.stream);
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "pak-block-check").string();
    // Clears what an earlier run left in the fixed folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TheThreadsChangeNothing(dir);
    std::filesystem::remove_all(dir);
    printf("block_check: %d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
