#include "archive/pathedit.h"

#include <stdlib.h>
#include <string.h>

#include "archive/format.h"
#include "platform/disk_path.h"

namespace {

// Looks up the first length characters of path.
DirEntry* Lookup(DirEntry* start, const char* path, size_t length, bool exact, FolderIndex* index) {
    const char* end = path + length;
    auto separatorIn = [&](const char* from) { return static_cast<const char*>(memchr(from, '\\', size_t(end - from))); };
    DirEntry* dir = nullptr;  // whose children the next component names; none for start's chain
    // A root that carries a name is where paths start, and its name is their
    // first component below it, as the listing shows them.
    if (start && !start->parent && start->name && start->nameLength) {
        if (length == 0 || path[0] != '\\') return nullptr;
        if (length == 1) return start;
        const char* name = path + 1;
        const char* separator = separatorIn(name);
        if (!NameMatches(start, name, size_t((separator ? separator : end) - name), exact)) return nullptr;
        if (!separator || separator + 1 == end) return start;
        dir = start;
        path = separator + 1;
    }
    for (;;) {
        const char* separator = separatorIn(path);
        size_t n = size_t((separator ? separator : end) - path);
        DirEntry* found = !dir ? FindInChain(start, path, n, exact)
                          : index ? index->Find(dir, path, n, exact)
                                  : FindInChain(dir->firstChild, path, n, exact);
        if (!found || !separator || separator + 1 == end) return found;
        dir = found;
        path = separator + 1;
    }
}

DirEntry* FindNamed(DirEntry* root, const char* path, size_t length, FolderIndex* index) {
    DirEntry* exact = Lookup(root, path, length, true, index);
    return exact ? exact : Lookup(root, path, length, false, index);
}

// A new entry named by the n characters at name, first in parent's chain: a
// directory with NEW_DIR_FLAGS, or a file with flags 0. None when memory runs out.
DirEntry* AddChild(DirEntry* parent, const char* name, size_t n, bool directory, FolderIndex* index) {
    DirEntry* entry = NewEntry();
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!entry || !copy) {
        free(entry);
        free(copy);
        return nullptr;
    }
    memcpy(copy, name, n);
    copy[n] = 0;
    entry->name = copy;
    entry->nameLength = uint32_t(n);
    entry->flags = directory ? NEW_DIR_FLAGS : 0;

    entry->parent = parent;
    entry->next = parent->firstChild;
    if (entry->next) entry->next->prev = entry;
    parent->firstChild = entry;
    ++parent->childCount;
    if (index) index->Added(entry);
    return entry;
}

bool OnlyDotsAndSpaces(const char* part, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (part[i] != '.' && part[i] != ' ') return false;
    return true;
}

// The host's way of naming a whole directory in a delete list: exactly "*.*",
// or "*.*" as the last component.
bool NamesWholeDirectory(const char* name) {
    size_t n = strlen(name);
    return n >= 3 && strcmp(name + n - 3, "*.*") == 0 && (n == 3 || IsSeparator(name[n - 4]));
}

}  // namespace

const char* LastComponent(const char* path) {
    size_t n = strlen(path);
    for (size_t i = n < 2 ? 0 : n - 1; i > 0; --i)
        if (path[i - 1] == '\\') return path + i;
    return path;
}

bool FitsListing(const std::string& path) {
    size_t from = !path.empty() && path[0] == '\\', to = path.size();
    if (to > from && path[to - 1] == '\\') --to;
    // Each unit takes a byte at least: only a longer path needs counting.
    if (to - from <= ARCHIVE_PATH_UNITS) return true;
    return WideFromArchiveName(path.data() + from, to - from).size() <= ARCHIVE_PATH_UNITS;
}

DirEntry* FindEntryByPath(DirEntry* start, const char* path, FolderIndex* index) {
    return Lookup(start, path, strlen(path), false, index);
}

DirEntry* FindNamedEntry(DirEntry* root, const char* path, FolderIndex* index) {
    return FindNamed(root, path, strlen(path), index);
}

DirEntry* AddEntryByPath(DirEntry* root, const char* path, bool* noMemory, FolderIndex* index) {
    if (noMemory) *noMemory = false;
    size_t length = strlen(path);
    if (length < 2 || !FitsListing(path)) return nullptr;

    const char* last = LastComponent(path);
    DirEntry* parent = FindNamed(root, path, size_t(last - path), index);
    // A file never gets children: they would not be written.
    if (!parent || !(parent->flags & ENTRY_DIRECTORY)) return nullptr;

    size_t n = length - size_t(last - path);
    bool directory = n > 0 && last[n - 1] == '\\';
    DirEntry* entry = AddChild(parent, last, directory ? n - 1 : n, directory, index);
    if (!entry && noMemory) *noMemory = true;
    return entry;
}

Way MakeParentFolders(DirEntry* root, const std::string& path, std::vector<DirEntry*>* made, FolderIndex* index) {
    made->clear();
    if (path.size() < 2) return Way::Ready;
    size_t last = size_t(LastComponent(path.c_str()) - path.c_str());
    if (DirEntry* there = FindNamed(root, path.data(), last, index))
        return there->flags & ENTRY_DIRECTORY ? Way::Ready : Way::Blocked;
    // The lengths of the directories' paths on the way, each with its backslash.
    std::vector<size_t> ways;
    for (size_t i = 0; i < last; ++i)
        if (path[i] == '\\') ways.push_back(i + 1);
    // The deepest that is there: every directory above it is there too.
    size_t there = ways.size();
    DirEntry* parent = nullptr;
    while (there > 0 && !(parent = FindNamed(root, path.data(), ways[there - 1], index))) --there;
    if (!parent || !(parent->flags & ENTRY_DIRECTORY)) return Way::Blocked;
    // Below a root that carries a name the first component is that name.
    if (there == 1 && ways.size() > 1 && !parent->parent && parent->name && parent->nameLength) return Way::Blocked;
    for (size_t k = there; k < ways.size(); ++k) {
        const char* name = path.data() + ways[k - 1];
        parent = AddChild(parent, name, ways[k] - 1 - ways[k - 1], true, index);
        if (!parent) return Way::NoMemory;
        made->push_back(parent);
    }
    return Way::Ready;
}

void RemoveEntry(DirEntry* entry, FolderIndex* index) {
    if (!entry) return;
    if (index) index->Removing(entry);
    FreeEntryTree(entry->firstChild);
    if (entry->prev) entry->prev->next = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    if (DirEntry* parent = entry->parent) {
        --parent->childCount;
        if (!entry->prev) parent->firstChild = entry->next;
    }
    FreeEntry(entry);
}

std::string BuildListedPath(const char* subPath, const char* name) {
    std::string out = "\\";
    size_t sub = subPath ? strlen(subPath) : 0;
    if (sub && IsSeparator(subPath[sub - 1])) --sub;
    if (subPath) out.append(subPath, sub).push_back('\\');
    out += name;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

bool NamesDirectory(const char* name) {
    size_t n = strlen(name);
    return n > 0 && IsSeparator(name[n - 1]);
}

bool IsPlainName(const char* name) {
    if (!name || !*name || IsSeparator(name[0])) return false;
    char drive = char(name[0] | 0x20);
    if (drive >= 'a' && drive <= 'z' && name[1] == ':') return false;
    for (const char* part = name;;) {
        size_t n = 0;
        while (part[n] && !IsSeparator(part[n])) ++n;
        if (n == 0) return part[0] == 0 && part != name;  // only a trailing separator may end it
        if (OnlyDotsAndSpaces(part, n)) return false;
        if (!part[n]) return true;
        part += n + 1;
    }
}

void RemoveListedEntries(DirEntry* root, const char* subPath, const char* names, bool keepDirectories,
                         FolderIndex* index) {
    FolderIndex own;
    if (!index) index = &own;
    if (subPath && !IsPlainName(subPath)) return;
    for (const char* name = names; name && *name; name += strlen(name) + 1) {
        if (keepDirectories && NamesDirectory(name)) continue;
        if (!IsPlainName(name)) continue;
        std::string path = BuildListedPath(subPath, name);
        // The directory's path, with its trailing backslash.
        if (!keepDirectories && NamesWholeDirectory(name)) path.resize(path.size() - 3);
        // Longer than a listing shows: nothing has that path.
        if (!FitsListing(path)) continue;
        DirEntry* entry = FindNamedEntry(root, path.c_str(), index);
        if (!entry) continue;
        // Adding replaces files only: a folder keeps what it holds.
        if (keepDirectories && (entry->flags & ENTRY_DIRECTORY)) continue;
        if (entry->parent) {
            RemoveEntry(entry, index);
        } else {
            // The root stays: its handle still holds it.
            index->Clear();
            FreeEntryTree(entry->firstChild);
            entry->firstChild = nullptr;
            entry->childCount = 0;
        }
    }
}
