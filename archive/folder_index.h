// Finding a child of a folder by name without walking the folder's chain, so
// that an edit of many names in a large folder costs the same per name as in
// a small one. The index belongs to the one call that edits the tree: the
// tree knows nothing of it, and every add and remove made while it lives
// must go through the editing functions that are given it.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/entry.h"

// Whether entry's name is the n characters at name, ignoring the case of A
// to Z unless exact; an entry without a name string has the empty name.
bool NameMatches(const DirEntry* entry, const char* name, size_t n, bool exact);

// The first entry of the chain that begins at first whose name matches.
DirEntry* FindInChain(DirEntry* first, const char* name, size_t n, bool exact);

class FolderIndex {
public:
    // The child of dir that FindInChain(dir->firstChild, ...) finds. A
    // folder's children are indexed the first time a lookup goes into it.
    DirEntry* Find(DirEntry* dir, const char* name, size_t n, bool exact);
    // entry has just been put first in its parent's chain.
    void Added(DirEntry* entry);
    // entry is about to be unlinked and released with everything below it.
    void Removing(DirEntry* entry);
    // Every entry of the tree below root is about to be released.
    void Clear() { folders_.clear(); }

private:
    // Names hash and compare with A to Z folded, and are looked up as views,
    // so that neither a lookup nor a removal allocates.
    struct FoldedHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    // A folder's children by name. The children of one folded name are held
    // last first: the first in the chain is at the back, where a new first
    // child is pushed.
    using Folder = std::unordered_map<std::string, std::vector<DirEntry*>, FoldedHash, FoldedEqual>;

    Folder* Indexed(DirEntry* dir);
    void Index(Folder& folder, DirEntry* child);
    void StopIndexing();

    std::unordered_map<const DirEntry*, Folder> folders_;
    // Out of memory once: from then on lookups walk the chains.
    bool walking_ = false;
};
