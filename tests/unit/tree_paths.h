// The paths of a tree's entries in pre-order, as the listing builds them.
#pragma once

#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format.h"

namespace testtree {

inline std::vector<std::string> Paths(const DirEntry* root) {
    std::vector<std::string> out;
    char path[PATH_LIMIT + 1];
    for (DirEntry* e = NextEntry(root); e; e = NextEntry(e)) {
        BuildEntryPath(e, path, sizeof path);
        out.push_back(path);
    }
    return out;
}

}  // namespace testtree
