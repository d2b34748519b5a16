// Writes the seed corpus: small valid archives of every shape the format has.
#include <stdio.h>

#include <string>

#include "tests/support/archive_builder.h"
#include "tests/support/payloads.h"

using fixture::Archive;
using fixture::Bytes;

namespace {

bool Put(const std::string& dir, const char* name, const Archive& a) {
    return fixture::WriteFile(dir + "/" + name, a.Build());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    fixture::Times t{fixture::TicksFromUnix(1500000000), fixture::TicksFromUnix(1500000001),
                     fixture::TicksFromUnix(1500000002)};
    bool ok = true;

    Archive headerOnly;
    ok &= fixture::WriteFile(dir + "/header-only.pak", headerOnly.Build());

    Archive empty;
    empty.directory.Root("", 0);
    ok &= Put(dir, "empty.pak", empty);

    Archive stored;
    Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    uint64_t at = stored.AddData(hello);
    stored.directory.Root("", 2).File("hello.txt", at, 5, 5, 0, t, 0x20).File("void", at, 0, 0, 0, t, 0x20);
    ok &= Put(dir, "stored.pak", stored);

    Archive zlib;
    Bytes text = fixture::Text(3000);
    Bytes packed = fixture::Zlib(text, 1);
    uint64_t z = zlib.AddData(packed);
    Bytes noise = fixture::Noise(600, 7);
    Bytes noisePacked = fixture::Zlib(noise, 1);
    uint64_t n = zlib.AddData(noisePacked);
    zlib.directory.Root("", 2)
        .File("script.txt", z, uint32_t(packed.size()), 3000, 2, t)
        .File("noise.bin", n, uint32_t(noisePacked.size()), 600, 2, t);
    ok &= Put(dir, "zlib.pak", zlib);

    Archive nested;
    uint64_t a1 = nested.AddData(fixture::Zlib(fixture::Text(100), 1));
    uint32_t a1size = uint32_t(fixture::Zlib(fixture::Text(100), 1).size());
    nested.directory.Root("", 2)
        .Dir("data", 2, t)
        .Dir("meshes", 1, t)
        .File("rock.xmsh", a1, a1size, 100, 2, t)
        .File("readme", a1, a1size, 100, 2, t)
        .Dir("empty", 0, t);
    ok &= Put(dir, "nested.pak", nested);

    Archive named;
    named.directory.Root("base", 1, t, 0x10).File("f", 48, 0, 0, 0, t);
    ok &= Put(dir, "named-root.pak", named);

    if (!ok) fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
