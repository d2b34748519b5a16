/*
 * Finds a folder's children by name, either by walking the sibling chain or through a per-folder
 * hash map that is built the first time a lookup goes into that folder. Names hash and compare
 * case-folded, so one key holds every child whose names differ only in case, with the first in
 * chain order at the back of its vector. Added and Removing keep the maps in step with edits, and
 * Removing also drops the maps of every folder below the removed entry. A failed allocation clears
 * every map and sets walking_, and from then on Find walks the chains.
 */
#include "archive/folder_index.h"

#include <string.h>

#include <new>

#include "platform/basics.h"

namespace {

std::string_view NameOf(const DirEntry* entry) {
    return entry->name ? std::string_view(entry->name, entry->nameLength) : std::string_view();
}

}  // namespace

bool NameMatches(const DirEntry* entry, const char* name, size_t n, bool exact) {
    std::string_view own = NameOf(entry);
    if (own.size() != n) return false;
    // An entry without a name gives a view with null data, so the empty case returns before memcmp
    // would see that pointer.
    if (exact) return n == 0 || memcmp(own.data(), name, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (FoldCase(own[i]) != FoldCase(name[i])) return false;
    return true;
}

DirEntry* FindInChain(DirEntry* first, const char* name, size_t n, bool exact) {
    DirEntry* found = first;
    while (found && !NameMatches(found, name, n, exact)) found = found->next;
    return found;
}

size_t FolderIndex::FoldedHash::operator()(std::string_view name) const {
    // FNV-1a of the folded bytes.
    constexpr bool wide = sizeof(size_t) >= 8;
    size_t h = wide ? size_t(14695981039346656037ull) : size_t(2166136261u);
    const size_t prime = wide ? size_t(1099511628211ull) : size_t(16777619u);
    for (char c : name) h = (h ^ (unsigned char)FoldCase(c)) * prime;
    return h;
}

bool FolderIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

DirEntry* FolderIndex::Find(DirEntry* dir, const char* name, size_t n, bool exact) {
    if (!dir->firstChild) return nullptr;
    Folder* folder = Indexed(dir);
    if (!folder) return FindInChain(dir->firstChild, name, n, exact);
    auto it = folder->find(std::string_view(name, n));
    if (it == folder->end()) return nullptr;
    const std::vector<DirEntry*>& twins = it->second;
    // The back of the list is the earliest in chain order, which is the entry FindInChain would
    // return.
    if (!exact) return twins.back();
    // Scanning from the back returns the earliest entry in chain order whose bytes equal name
    // exactly. Twins that differ only in case are passed over.
    for (size_t i = twins.size(); i-- > 0;)
        if (NameMatches(twins[i], name, n, true)) return twins[i];
    return nullptr;
}

FolderIndex::Folder* FolderIndex::Indexed(DirEntry* dir) {
    if (walking_) return nullptr;
    auto it = folders_.find(dir);
    if (it != folders_.end()) return &it->second;
    try {
        // The count starts at 1 for firstChild, which is not null here because Find has already
        // returned for a folder without children.
        size_t count = 1;
        DirEntry* last = dir->firstChild;
        for (; last->next; last = last->next) ++count;
        Folder& folder = folders_[dir];
        folder.reserve(count);
        // From the last child back, so each list ends with the first in the chain.
        for (DirEntry* child = last; child; child = child->prev) Index(folder, child);
        return &folder;
    } catch (const std::bad_alloc&) {
        StopIndexing();
        return nullptr;
    }
}

void FolderIndex::Index(Folder& folder, DirEntry* child) {
    std::string_view name = NameOf(child);
    auto it = folder.find(name);
    // The key is an owning copy of the name, while lookups pass views through the transparent hash
    // and equality.
    if (it == folder.end()) it = folder.emplace(std::string(name), std::vector<DirEntry*>()).first;
    it->second.push_back(child);
}

void FolderIndex::StopIndexing() {
    folders_.clear();
    walking_ = true;
}

void FolderIndex::Added(DirEntry* entry) {
    auto it = folders_.find(entry->parent);
    if (it == folders_.end()) return;
    try {
        Index(it->second, entry);
    } catch (const std::bad_alloc&) {
        StopIndexing();
    }
}

void FolderIndex::Removing(DirEntry* entry) {
    if (folders_.empty()) return;
    auto folder = folders_.find(entry->parent);
    if (folder != folders_.end()) {
        auto it = folder->second.find(NameOf(entry));
        if (it != folder->second.end()) {
            std::vector<DirEntry*>& twins = it->second;
            // Mostly the one at the back: lookups find the first in the chain.
            for (size_t i = twins.size(); i-- > 0;) {
                if (twins[i] != entry) continue;
                twins.erase(twins.begin() + ptrdiff_t(i));
                break;
            }
            // An emptied list is erased so that no later lookup finds a key with no entries.
            if (twins.empty()) folder->second.erase(it);
        }
    }
    // The folders below go with it; their records must not outlive them.
    for (const DirEntry* x = entry; x;) {
        folders_.erase(x);
        if (x->firstChild) {
            x = x->firstChild;
            continue;
        }
        while (x != entry && !x->next) x = x->parent;
        x = x == entry ? nullptr : x->next;
    }
}
