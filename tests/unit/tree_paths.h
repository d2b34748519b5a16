// The paths of a tree's entries in pre-order: the names from the topmost
// named ancestor down, joined by a backslash, as the tests expect to see them.
#pragma once

#include <string>
#include <vector>

#include "archive/entry.h"

namespace testtree {

inline std::string PathOf(const DirEntry* entry) {
    std::string path;
    for (const DirEntry* x = entry; x && x->name; x = x->parent)
        path = std::string(x->name, x->nameLength) + (path.empty() ? "" : "\\" + path);
    return path;
}

inline std::vector<std::string> Paths(const DirEntry* root) {
    std::vector<std::string> out;
    for (DirEntry* e = NextEntry(root); e; e = NextEntry(e)) out.push_back(PathOf(e));
    return out;
}

}  // namespace testtree
