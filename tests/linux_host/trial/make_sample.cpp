// Writes a small sample archive for trying the plugin in a file manager:
// nested folders, compressed and stored files, a read-only one, known times,
// names in Cyrillic and CJK and a path of over 600 characters.
#include <stdio.h>

#include "tests/support/archive_builder.h"
#include "tests/support/payloads.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.pak\n", argv[0]);
        return 2;
    }
    using namespace fixture;
    const Times t{TicksFromUnix(1700000000), TicksFromUnix(1700000000), TicksFromUnix(1700000000)};
    const Bytes rock = Text(40000), mesh = Noise(3000, 5), readme = Text(300);
    const Bytes config = {'l', 'o', 'd', ' ', '=', ' ', '2', '\n'};
    Archive a;
    const Bytes rockZ = Zlib(rock), meshZ = Zlib(mesh);
    uint64_t rockAt = a.AddData(rockZ), meshAt = a.AddData(meshZ), readmeAt = a.AddData(readme),
             configAt = a.AddData(config);
    const std::string beetle = "\xd0\x96\xd1\x83\xd0\xba", kanji = "\xe6\xbc\xa2\xe5\xad\x97";
    a.directory.Root("", 4)
        .Dir("models", 2, t)
        .File("rock_03.txt", rockAt, uint32_t(rockZ.size()), uint32_t(rock.size()), 2, t)
        .Dir("meshes", 1, t)
        .File("rock_03.bin", meshAt, uint32_t(meshZ.size()), uint32_t(mesh.size()), 2, t)
        .File("readme.txt", readmeAt, uint32_t(readme.size()), uint32_t(readme.size()), 0, t, 0x20)
        .File("config.ini", configAt, uint32_t(config.size()), uint32_t(config.size()), 0, t, 0x21)
        .Dir(beetle, 2, t)
        .File(kanji + ".ini", configAt, uint32_t(config.size()), uint32_t(config.size()), 0, t, 0x20);
    // below it 4 folders of 140 characters and a file of 36
    for (char c : {'1', '2', '3', '4'}) a.directory.Dir(std::string(140, c), 1, t);
    a.directory.File("deep-" + std::string(31, 'e'), configAt, uint32_t(config.size()), uint32_t(config.size()), 0, t,
                     0x20);
    return WriteFile(argv[1], a.Build()) ? 0 : 1;
}
