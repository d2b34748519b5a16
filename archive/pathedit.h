// Finding, adding and removing entries of a directory tree by their paths
// inside the archive. Paths begin with a backslash, whose empty first
// component stands for the unnamed root; a trailing backslash marks a
// directory. Names compare ignoring the case of A to Z only.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/folder_index.h"
#include "archive/format.h"

// The longest path inside the archive, counted as the wide listing shows it:
// in UTF-16 units, whatever its length in bytes.
constexpr size_t ARCHIVE_PATH_UNITS = PATH_LIMIT - 1;

// Whether a path as the editing functions take it fits that: its units
// without the root's backslash in front and a folder's backslash at the end.
bool FitsListing(const std::string& path);

// Where the last component of path begins: after the last backslash among all
// characters but the final one, so a trailing backslash stays part of it.
const char* LastComponent(const char* path);

// Looks path up starting with the chain that begins at start (normally the
// root); the first match in chain order wins. None when nothing matches. The
// root is found by the empty first component whatever its name; a root that
// carries a name must then be named, as every path the listing shows begins
// with that name. With an index, folders below start are looked up through
// it rather than walked; what is found is the same.
DirEntry* FindEntryByPath(DirEntry* start, const char* path, FolderIndex* index = nullptr);

// Creates the entry that path names at the front of its directory's chain (the
// directory as FindNamedEntry finds it, so of two differing only in case the
// one named exactly): a directory with NEW_DIR_FLAGS when path ends with a
// backslash, else a file with flags 0 for the caller to complete. None, with
// the tree unchanged, when the directory is missing or is a file, when path
// is longer than a listing shows (FitsListing), or when memory runs out (then
// *noMemory is set, if given). The index, when given, is used and kept in step.
DirEntry* AddEntryByPath(DirEntry* root, const char* path, bool* noMemory = nullptr, FolderIndex* index = nullptr);

// Makes the folders missing on the way to the directory that holds path's
// last component, each a directory with NEW_DIR_FLAGS at the front of its
// parent's chain, found afterwards as AddEntryByPath finds its directory.
// Those made go into made, from the top down.
enum class Way {
    Ready,     // the directory is there now
    Blocked,   // a file is on the way, or the path does not begin with the root's name: nothing made
    NoMemory,  // some may be made
};
Way MakeParentFolders(DirEntry* root, const std::string& path, std::vector<DirEntry*>* made,
                      FolderIndex* index = nullptr);

// Unlinks entry from its parent and siblings and releases it with everything
// below it. None does nothing. The index, when given, is kept in step.
void RemoveEntry(DirEntry* entry, FolderIndex* index = nullptr);

// The path of a name the host passed: a backslash, subPath (less a trailing
// separator) and a backslash when subPath is given, then name, with "/"
// taken for "\".
std::string BuildListedPath(const char* subPath, const char* name);

// "\" or "/": hosts separate components with either.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when a name from the host ends with a separator, naming a directory.
bool NamesDirectory(const char* name);

// True when a name from the host is a path relative to where it goes and
// stays there: no separator in front, no drive prefix, no empty component (one
// trailing separator marks a folder), no component of only dots and spaces.
bool IsPlainName(const char* name);

// Like FindEntryByPath, but an entry whose stored names equal path's
// components exactly, case included, wins over one that matches only when
// case is ignored: the entry named is the entry found.
DirEntry* FindNamedEntry(DirEntry* root, const char* path, FolderIndex* index = nullptr);

// Removes every entry named in names (NUL-terminated names ended by an empty
// one), each relative to subPath (none for the root). Names are literal,
// except in a delete list (keepDirectories false), where exactly "*.*", or a
// separator followed by exactly "*.*" at the end, names a whole directory
// ("*.*" alone the root: everything under it goes). With keepDirectories
// (adding), names ending with a separator are skipped and only file entries
// are removed: a folder stays whatever the name. Names that are not plain,
// match nothing or are longer than a listing shows are passed over. Lookups go
// through the index given, or through one of this call's own.
void RemoveListedEntries(DirEntry* root, const char* subPath, const char* names, bool keepDirectories,
                         FolderIndex* index = nullptr);
