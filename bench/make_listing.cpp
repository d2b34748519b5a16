// Writes an archive of about 100,000 entries in nested folders, and the same
// names (with "/" separators, folders ending in "/") one per line, so that a
// zip of the same names can be listed beside it.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/support/archive_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s OUT.pak OUT-NAMES.txt\n", argv[0]);
        return 2;
    }
    const int tops = 10, subs = 10, files = 1000;
    fixture::Archive a;
    FILE* names = fopen(argv[2], "w");
    if (!names) return 1;
    fixture::Times t{fixture::TicksFromUnix(1600000000), fixture::TicksFromUnix(1600000000),
                     fixture::TicksFromUnix(1600000000)};
    a.directory.Root("", tops);
    char top[64], sub[64], file[64];
    for (int i = 0; i < tops; ++i) {
        snprintf(top, sizeof top, "area_%02d", i);
        a.directory.Dir(top, subs, t);
        fprintf(names, "%s/\n", top);
        for (int j = 0; j < subs; ++j) {
            snprintf(sub, sizeof sub, "meshes_%03d", j);
            a.directory.Dir(sub, files, t);
            fprintf(names, "%s/%s/\n", top, sub);
            for (int k = 0; k < files; ++k) {
                snprintf(file, sizeof file, "object_%05d_lod%d.xmsh", k, k % 3);
                a.directory.File(file, 48, 0, 0, 0, t, 0x20, 0x20000);
                fprintf(names, "%s/%s/%s\n", top, sub, file);
            }
        }
    }
    bool ok = fclose(names) == 0;
    return ok && fixture::WriteFile(argv[1], a.Build()) ? 0 : 1;
}
