// The scratch file and the packing workers' held-back output on the system
// the build is for: run natively and, for the Windows builds, under Wine,
// where no test framework is at hand. Prints "N passed, M failed".
#include <stdio.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "modify/compress.h"
#include "modify/workers.h"
#include "platform/disk.h"

namespace {

// Counters shared by every EXPECT; main reports checks minus failures as passed and exits with 1
// when any failed.
int checks = 0, failures = 0;

// The do/while(0) lets the macro stand as a single statement after an if; #cond prints the
// expression's own text, and a failure is only counted and printed, never stopping the run.
#define EXPECT(cond)                                                      \
    do {                                                                  \
        ++checks;                                                         \
        if (!(cond)) {                                                    \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

using Bytes = std::vector<unsigned char>;

// A linear congruential generator that keeps the top 8 bits of each state, so a seed always gives
// the same bytes; with seed 7 the state becomes 3429651764 and the first byte is 204.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = (unsigned char)(seed >> 24);
    }
    return b;
}

// A 20-character phrase repeated, so unlike Noise this content compresses well; i % 20 never
// reaches the literal's NUL.
Bytes Text(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)("the quick brown fox "[i % 20]);
    return b;
}

DiskPath Disk(const std::string& path) { return DiskFromArchiveName(path.c_str()); }

// The empty vector skips fwrite entirely, and success needs both the write and the close to
// succeed.
bool WriteBytes(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

// Flushes first so writes still buffered are counted in the size; the stream is left positioned at
// the start, and a short read yields an empty result.
Bytes Contents(FILE* f) {
    Bytes out;
    fflush(f);
    fseek(f, 0, SEEK_END);
    out.resize(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (!out.empty() && fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    return out;
}

// The large write at offset 10 comes before the write at 0, so the file is written out of order;
// the last read starts 5 bytes before the end, so ReadAt must report a read that runs past the end
// as failure, and after CloseFile the path must no longer exist.
void ScratchFileReadsWhatWasWrittenAndGoesWhenClosed(const std::string& dir) {
    std::string path = dir + "/scratch";
    DiskFile file = CreateScratchFile(Disk(path));
    EXPECT(file.valid());
    if (!file.valid()) return;
    Bytes big = Noise(300000, 7);
    EXPECT(WriteAt(file, 10, big.data(), big.size()));
    EXPECT(WriteAt(file, 0, "0123456789", 10));
    Bytes back(big.size());
    char head[10];
    EXPECT(ReadAt(file, 0, head, sizeof head) && memcmp(head, "0123456789", 10) == 0);
    EXPECT(ReadAt(file, 10, back.data(), back.size()) && back == big);
    EXPECT(!ReadAt(file, 10 + big.size() - 5, head, sizeof head));  // past the end
    CloseFile(file);
    EXPECT(!std::filesystem::exists(path));
}

// The packed output, one "offset packed unpacked" string per entry for comparison, and how many
// bytes went through the scratch file.
struct Packed {
    Bytes stream;
    std::vector<std::string> entries;
    uint64_t spilled = 0;
};

// With workers at 0, each file is compressed on this thread with one Compressor; otherwise all are
// queued and then appended oldest first. The four bytes written first mean that data offsets start
// at 4 in both modes.
Packed Pack(const std::string& dir, const std::vector<std::string>& names, int workers, const PackLimits& limits) {
    std::deque<DirEntry> entries(names.size());
    ArchiveHandle h{};
    h.stream = tmpfile();
    Packed p;
    if (!h.stream) return p;
    fwrite("head", 1, 4, h.stream);
    Compressor alone;
    {
        // w is destroyed at the closing brace, before the entries and the stream are read back and
        // before the test looks for a.pak__.
        PackWorkers w(workers, Disk(dir + "/a.pak_"), limits);
        for (size_t i = 0; i < names.size(); ++i) {
            DirEntry* e = &entries[i];
            // Points into names, which outlives entries for the whole call.
            e->name = const_cast<char*>(names[i].c_str());
            h.current = e;
            std::string path = dir + "/" + names[i];
            uint64_t size = std::filesystem::file_size(path);
            if (!workers) {
                FILE* f = fopen(path.c_str(), "rb");
                EXPECT(f && CompressSourceFile(&h, f, size, alone) == 0);
                if (f) fclose(f);
                continue;
            }
            EXPECT(w.Queue(Disk(path), size, e) == 0);
        }
        int code = 0;
        while (!code && w.Queued()) code = w.AppendOldest(&h);
        EXPECT(code == 0);
        // Read while w still exists.
        p.spilled = w.Spilled();
    }
    for (auto& e : entries)
        p.entries.push_back(std::to_string(e.dataOffset) + " " + std::to_string(e.packedSize) + " " +
                            std::to_string(e.unpackedSize));
    p.stream = Contents(h.stream);
    fclose(h.stream);
    return p;
}

// Files are one block of noise 3 bytes over 12 chunks, 12 noise files just over half a chunk, 12
// text files of 40 to 33029 bytes, and one empty file; a single-thread pack is the reference that
// every two-worker pack must match byte for byte.
void HeldBackOutputGoesThroughTheScratchFileUnchanged(const std::string& dir) {
    std::vector<std::string> names;
    auto add = [&](const std::string& name, const Bytes& b) {
        EXPECT(WriteBytes(dir + "/" + name, b));
        names.push_back(name);
    };
    add("big", Noise(12 * CHUNK_SIZE + 3, 1));
    for (int i = 0; i < 12; ++i) {
        // Appended, not concatenated: g++ 12 warns falsely on "n" + to_string().
        std::string n = "n", s = "s";
        add(n.append(std::to_string(i)), Noise(CHUNK_SIZE / 2 + size_t(i), uint32_t(9 + i)));
        add(s.append(std::to_string(i)), Text(size_t(40 + 2999 * i)));
    }
    add("empty", {});

    Packed alone = Pack(dir, names, 0, PackLimits());
    EXPECT(alone.entries.size() == names.size() && alone.stream.size() > 12 * CHUNK_SIZE);
    PackLimits tight;
    // 64 KiB in flight and 32 KiB ahead, with room in the scratch file for four chunks.
    tight.inFlight = 64 << 10;
    tight.ahead = 32 << 10;
    tight.spill = 4 * CHUNK_SIZE;  // used up, emptied and used again
    // The first source waits for the writer, which starts once all are
    // queued; the other worker runs on past the memory it may use. Whether
    // it does before the writer catches up is the threads' timing: a few tries.
    uint64_t spilledBytes = 0;
    // Each try is still checked for equality; the loop stops at the first try that spilled
    // anything, after at most five.
    for (int tries = 0; tries < 5 && !spilledBytes; ++tries) {
        Packed spilled = Pack(dir, names, 2, tight);
        spilledBytes = spilled.spilled;
        EXPECT(spilled.stream == alone.stream);
        EXPECT(spilled.entries == alone.entries);
    }
    EXPECT(spilledBytes > 0);
    // Once the workers are gone, no a.pak__ may remain in the folder.
    for (auto& entry : std::filesystem::directory_iterator(dir)) EXPECT(entry.path().filename() != "a.pak__");
}

}  // namespace

int main() {
    // A fresh folder is used each run: cleared before the tests and removed after them.
    std::string dir = (std::filesystem::temp_directory_path() / "pak-spill-check").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ScratchFileReadsWhatWasWrittenAndGoesWhenClosed(dir);
    HeldBackOutputGoesThroughTheScratchFileUnchanged(dir);
    std::filesystem::remove_all(dir);
    printf("spill_check: %d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
