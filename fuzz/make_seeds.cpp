// Writes the seed corpus of every target into OUTDIR/<target>: small valid
// archives of every shape the format has, for the modifying targets behind
// control bytes that pick names, a sub-path, sources, a cancel or a failing write.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/payloads.h"

using fixture::Archive;
using fixture::Bytes;

namespace {

std::vector<std::pair<std::string, Bytes>> Shapes() {
    fixture::Times t{fixture::TicksFromUnix(1500000000), fixture::TicksFromUnix(1500000001),
                     fixture::TicksFromUnix(1500000002)};
    std::vector<std::pair<std::string, Bytes>> out;

    out.push_back({"header-only", Archive().Build()});

    Archive empty;
    empty.directory.Root("", 0);
    out.push_back({"empty", empty.Build()});

    Archive stored;
    uint64_t at = stored.AddData("hello");
    stored.directory.Root("", 2).File("hello.txt", at, 5, 5, 0, t, 0x20).File("void", at, 0, 0, 0, t, 0x20);
    out.push_back({"stored", stored.Build()});

    Archive zlib;
    Bytes packed = fixture::Zlib(fixture::Text(3000), 1);
    uint64_t z = zlib.AddData(packed);
    Bytes noisePacked = fixture::Zlib(fixture::Noise(600, 7), 1);
    uint64_t n = zlib.AddData(noisePacked);
    zlib.directory.Root("", 2)
        .File("script.txt", z, uint32_t(packed.size()), 3000, 2, t)
        .File("noise.bin", n, uint32_t(noisePacked.size()), 600, 2, t);
    out.push_back({"zlib", zlib.Build()});

    // Inflates to several chunks.
    Archive big;
    Bytes bigPacked = fixture::Zlib(fixture::Text(3 * 131072 + 7), 1);
    big.directory.Root("", 1).File("big.txt", big.AddData(bigPacked), uint32_t(bigPacked.size()), 3 * 131072 + 7, 2, t);
    out.push_back({"multi-chunk", big.Build()});

    Archive nested;
    Bytes small = fixture::Zlib(fixture::Text(100), 1);
    uint64_t a1 = nested.AddData(small);
    nested.directory.Root("", 2)
        .Dir("data", 2, t)
        .Dir("meshes", 1, t)
        .File("rock.xmsh", a1, uint32_t(small.size()), 100, 2, t)
        .File("readme", a1, uint32_t(small.size()), 100, 2, t)
        .Dir("empty", 0, t);
    out.push_back({"nested", nested.Build()});

    // Names that meet when case is ignored, a file and a folder alike.
    Archive twins;
    uint64_t d = twins.AddData("twin");
    twins.directory.Root("", 3)
        .Dir("Docs", 1, t)
        .File("a.txt", d, 4, 4, 0, t)
        .Dir("docs", 1, t)
        .File("A.TXT", d, 4, 4, 0, t)
        .File("docs", d, 4, 4, 0, t);
    out.push_back({"twins", twins.Build()});

    Archive named;
    named.directory.Root("base", 1, t, 0x10).File("f", 48, 0, 0, 0, t);
    out.push_back({"named-root", named.Build()});
    return out;
}

bool Put(const std::string& dir, const std::string& name, const Bytes& control, const Bytes& archive) {
    Bytes all = control;
    if (!all.empty()) all.resize(16);
    all.insert(all.end(), archive.begin(), archive.end());
    return fixture::WriteFile(dir + "/" + name, all);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    // Byte 0: 0x1k cancels at progress call k+1, 0x2k fails write k+1. Names
    // are picked by the later bytes, 0 ending the list.
    const std::vector<std::pair<std::string, Bytes>> deletes = {
        {"first-two", {0, 1, 9}},
        {"every-form", {0, 2, 3, 4, 5, 6, 7, 8}},
        {"odd-names", {0, 7, 15, 23, 31, 39, 47, 55}},
        {"cancel", {0x11, 1}},
        {"fault", {0x21, 1}},
    };
    // Byte 1 picks the sub-path, then pairs of bytes a name and its source.
    const std::vector<std::pair<std::string, Bytes>> packs = {
        {"new-names", {0, 0, 1, 2, 2, 4, 3, 7}},
        {"replace-in-sub-path", {0, 2, 7, 9, 8, 1}},
        {"folder-and-missing", {0, 0, 4, 1, 5, 3, 6, 0}},
        {"cancel", {0x11, 0, 1, 3, 3, 9}},
        {"fault", {0x23, 0, 1, 3, 3, 9}},
    };
    bool ok = true;
    for (const char* target : {"fuzz_browse", "fuzz_delete", "fuzz_pack"}) mkdir((root + "/" + target).c_str(), 0755);
    for (auto& [shape, bytes] : Shapes()) {
        ok &= Put(root + "/fuzz_browse", shape + ".pak", {}, bytes);
        for (auto& [what, control] : deletes) ok &= Put(root + "/fuzz_delete", shape + "-" + what, control, bytes);
        for (auto& [what, control] : packs) ok &= Put(root + "/fuzz_pack", shape + "-" + what, control, bytes);
    }
    for (auto& [what, control] : packs) ok &= Put(root + "/fuzz_pack", "new-archive-" + what, control, {});
    if (!ok) fprintf(stderr, "cannot write seeds into %s\n", root.c_str());
    return ok ? 0 : 1;
}
