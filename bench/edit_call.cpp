// One PackFiles or DeleteFiles call of a plugin file, loaded as a host loads
// it, with its names read from a file (one a line); prints the seconds the
// call took, so that a bench times the edit and not the host around it.
// Usage: edit_call PLUGIN pack ARCHIVE SRCDIR NAMES
//        edit_call PLUGIN delete ARCHIVE NAMES
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "hostlib/calls.h"
#include "hostlib/plugin.h"

int main(int argc, char** argv) {
    bool pack = argc == 6 && strcmp(argv[2], "pack") == 0;
    if (!pack && !(argc == 5 && strcmp(argv[2], "delete") == 0)) {
        fprintf(stderr, "usage: edit_call PLUGIN pack ARCHIVE SRCDIR NAMES | PLUGIN delete ARCHIVE NAMES\n");
        return 2;
    }
    WcxExports plugin;
    std::string error;
    if (!hostlib::LoadPlugin(argv[1], &plugin, &error)) {
        fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 2;
    }
    std::ifstream in(argv[argc - 1]);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    std::string list = hostlib::NameList(names);

    auto start = std::chrono::steady_clock::now();
    int r = pack ? hostlib::Pack(plugin, argv[3], nullptr, argv[4], list, PK_PACK_SAVE_PATHS)
                 : hostlib::Delete(plugin, argv[3], list);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (r != 0) {
        fprintf(stderr, "%s failed: %d\n", pack ? "PackFiles" : "DeleteFiles", r);
        return 1;
    }
    printf("%.6f\n", took.count());
    return 0;
}
