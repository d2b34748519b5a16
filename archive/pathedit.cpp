#include "archive/pathedit.h"

#include <stdlib.h>
#include <string.h>

#include "archive/format.h"

namespace {

DirEntry* Lookup(DirEntry* start, const char* path, bool exact, FolderIndex* index) {
    DirEntry* dir = nullptr;  // whose children the next component names; none for start's chain
    // A root that carries a name is where paths start, and its name is their
    // first component below it, as the listing shows them.
    if (start && !start->parent && start->name && start->nameLength) {
        if (path[0] != '\\') return nullptr;
        if (path[1] == 0) return start;
        const char* name = path + 1;
        const char* separator = strchr(name, '\\');
        if (!NameMatches(start, name, separator ? size_t(separator - name) : strlen(name), exact)) return nullptr;
        if (!separator || separator[1] == 0) return start;
        dir = start;
        path = separator + 1;
    }
    for (;;) {
        const char* separator = strchr(path, '\\');
        size_t n = separator ? size_t(separator - path) : strlen(path);
        DirEntry* found = !dir ? FindInChain(start, path, n, exact)
                          : index ? index->Find(dir, path, n, exact)
                                  : FindInChain(dir->firstChild, path, n, exact);
        if (!found || !separator || separator[1] == 0) return found;
        dir = found;
        path = separator + 1;
    }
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

DirEntry* FindEntryByPath(DirEntry* start, const char* path, FolderIndex* index) {
    return Lookup(start, path, false, index);
}

DirEntry* FindNamedEntry(DirEntry* root, const char* path, FolderIndex* index) {
    DirEntry* exact = Lookup(root, path, true, index);
    return exact ? exact : Lookup(root, path, false, index);
}

DirEntry* AddEntryByPath(DirEntry* root, const char* path, bool* noMemory, FolderIndex* index) {
    if (noMemory) *noMemory = false;
    size_t length = strnlen(path, ARCHIVE_PATH_SIZE);
    if (length < 2 || length >= ARCHIVE_PATH_SIZE) return nullptr;

    const char* last = LastComponent(path);
    char prefix[ARCHIVE_PATH_SIZE];
    memcpy(prefix, path, size_t(last - path));
    prefix[last - path] = 0;
    DirEntry* parent = FindNamedEntry(root, prefix, index);
    // A file never gets children: they would not be written.
    if (!parent || !(parent->flags & ENTRY_DIRECTORY)) return nullptr;

    size_t n = length - size_t(last - path);
    bool directory = n > 0 && last[n - 1] == '\\';
    if (directory) --n;
    DirEntry* entry = NewEntry();
    char* name = static_cast<char*>(malloc(n + 1));
    if (!entry || !name) {
        free(entry);
        free(name);
        if (noMemory) *noMemory = true;
        return nullptr;
    }
    memcpy(name, last, n);
    name[n] = 0;
    entry->name = name;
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

bool BuildListedPath(char* out, const char* subPath, const char* name, size_t size) {
    size_t at = 0;
    auto put = [&](const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (at + 1 >= size) return false;
            out[at++] = s[i] == '/' ? '\\' : s[i];
        }
        return true;
    };
    size_t sub = subPath ? strlen(subPath) : 0;
    if (sub && IsSeparator(subPath[sub - 1])) --sub;
    bool fits = put("\\", 1) && (!subPath || (put(subPath, sub) && put("\\", 1))) && put(name, strlen(name));
    out[fits ? at : 0] = 0;
    return fits;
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
    // The longest path a listing shows, then room for a "\*.*" after it.
    char path[ARCHIVE_PATH_SIZE + 4];
    if (subPath && !IsPlainName(subPath)) return;
    for (const char* name = names; name && *name; name += strlen(name) + 1) {
        if (keepDirectories && NamesDirectory(name)) continue;
        if (!IsPlainName(name) || !BuildListedPath(path, subPath, name, sizeof path)) continue;
        size_t n = strlen(path);
        // The directory's path, with its trailing backslash.
        if (!keepDirectories && NamesWholeDirectory(name)) path[n -= 3] = 0;
        // Longer than a listing shows, less a folder's trailing backslash: nothing has that path.
        if (n - (n > 1 && path[n - 1] == '\\') >= ARCHIVE_PATH_SIZE) continue;
        DirEntry* entry = FindNamedEntry(root, path, index);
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
