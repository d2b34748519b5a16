#include "archive/pathedit.h"

#include <stdlib.h>
#include <string.h>

#include "archive/format.h"

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

// Whether entry's name is the n characters at component; an entry without a
// name string has the empty name.
bool NameIs(const DirEntry* entry, const char* component, size_t n) {
    size_t length = entry->name ? entry->nameLength : 0;
    if (length != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Fold((unsigned char)entry->name[i]) != Fold((unsigned char)component[i])) return false;
    return true;
}

}  // namespace

const char* LastComponent(const char* path) {
    size_t n = strlen(path);
    for (size_t i = n < 2 ? 0 : n - 1; i > 0; --i)
        if (path[i - 1] == '\\') return path + i;
    return path;
}

DirEntry* FindEntryByPath(DirEntry* start, const char* path) {
    for (;;) {
        const char* separator = strchr(path, '\\');
        size_t n = separator ? size_t(separator - path) : strlen(path);
        DirEntry* found = start;
        while (found && !NameIs(found, path, n)) found = found->next;
        if (!found || !separator || separator[1] == 0) return found;
        start = found->firstChild;
        path = separator + 1;
    }
}

DirEntry* AddEntryByPath(DirEntry* root, const char* path, bool* noMemory) {
    if (noMemory) *noMemory = false;
    size_t length = strnlen(path, PATH_LIMIT);
    if (length < 2 || length >= PATH_LIMIT) return nullptr;

    const char* last = LastComponent(path);
    char prefix[PATH_LIMIT];
    memcpy(prefix, path, size_t(last - path));
    prefix[last - path] = 0;
    DirEntry* parent = FindEntryByPath(root, prefix);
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
    return entry;
}

void RemoveEntry(DirEntry* entry) {
    if (!entry) return;
    FreeEntryTree(entry->firstChild);
    if (entry->prev) entry->prev->next = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    if (DirEntry* parent = entry->parent) {
        --parent->childCount;
        if (!entry->prev) parent->firstChild = entry->next;
    }
    FreeEntry(entry);
}

bool BuildListedPath(char* out, const char* subPath, const char* name) {
    size_t at = 0;
    auto put = [&](const char* s) {
        for (; *s; ++s) {
            if (at + 1 >= PATH_LIMIT) return false;
            out[at++] = *s == '/' ? '\\' : *s;
        }
        return true;
    };
    bool fits = put("\\") && (!subPath || (put(subPath) && put("\\"))) && put(name);
    out[fits ? at : 0] = 0;
    return fits;
}

bool NamesDirectory(const char* name) {
    size_t n = strlen(name);
    return n > 0 && IsSeparator(name[n - 1]);
}

void RemoveListedEntries(DirEntry* root, const char* subPath, const char* names, bool keepDirectories) {
    char path[PATH_LIMIT];
    for (const char* name = names; name && *name; name += strlen(name) + 1) {
        if (keepDirectories && NamesDirectory(name)) continue;
        if (!BuildListedPath(path, subPath, name)) continue;
        // "dir\*.*" is the host's way of naming the whole directory.
        size_t n = strlen(path);
        if (n >= 4 && path[n - 3] == '*') path[n - 4] = 0;
        DirEntry* entry = FindEntryByPath(root, path);
        if (!entry) continue;
        if (entry->parent) {
            RemoveEntry(entry);
        } else {
            // The root stays: its handle still holds it.
            FreeEntryTree(entry->firstChild);
            entry->firstChild = nullptr;
            entry->childCount = 0;
        }
    }
}
