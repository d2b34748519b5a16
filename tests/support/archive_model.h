// A plain model of an archive's tree and of the host's name rules, written
// without any of the plugin's code, so that tests and fuzz oracles can say
// what a call should leave behind: the tree as an archive loads (damaged ones
// included), lookups by the host's paths, and what deleting and packing names
// do to the tree.
#pragma once

#include <stdint.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"

namespace model {

using fixture::Bytes;
using fixture::Times;

constexpr uint32_t kDirFlag = 0x10;
constexpr uint32_t kNewFileFlags = 0x20000;
constexpr uint32_t kNewDirFlags = 0x20010;
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kMethodZlib = 2;
constexpr size_t kPathLimit = 1023;  // longest in-archive path, in UTF-16 units as a wide listing shows it

// Result codes of the host interface that the rules produce.
constexpr int kBadArchive = 13, kOpen = 15, kCreate = 16;

struct Entry {
    uint32_t flags = 0;
    std::string name;  // as stored, byte for byte
    uint64_t dataOffset = 0;
    Times times;
    uint32_t attributes = 0, childCount = 0, reserved = 0, method = 0, packedSize = 0, unpackedSize = 0;
    bool added = false;  // a file the call packed
    bool madeNow = false;  // a folder the call made with no source: times of the call, whatever they were
    Bytes content;       // a file's stored bytes as loaded, or the source's bytes of one packed
    std::list<Entry> children;  // in chain order
    bool isDir() const { return flags & kDirFlag; }
};

enum class Load { NotArchive, Whole, Empty, CutShort };

struct Tree {
    Load load = Load::NotArchive;
    Entry root;  // flags 0x10; its name, times and attributes come from the root record
};

// The tree an archive of these bytes loads as: the header's magic at 4, the
// directory at the low 32 bits of directoryOffset (signed), each record read
// while the counts call for one, and one record after the root's always
// tried. A record cut off by the end of the file ends the tree there.
inline Tree LoadTree(const Bytes& file) {
    Tree t;
    t.root.flags = kDirFlag;
    if (file.size() < 8 || fixture::Get32(file, 4) != 0x30563347) return t;
    unsigned char offset[4] = {};
    for (size_t i = 0; i < 4 && 32 + i < file.size(); ++i) offset[i] = file[32 + i];
    int32_t at = int32_t(uint32_t(offset[0]) | uint32_t(offset[1]) << 8 | uint32_t(offset[2]) << 16 |
                         uint32_t(offset[3]) << 24);
    if (at < 0 || uint64_t(at) > file.size()) {
        t.load = Load::CutShort;
        return t;
    }
    if (uint64_t(at) == file.size()) {
        t.load = Load::Empty;
        return t;
    }

    size_t pos = size_t(at);
    bool cut = false;
    auto take = [&](size_t n) {
        if (cut || n > file.size() - pos) cut = true;
        return !cut;
    };
    auto u32 = [&]() { return take(4) ? (pos += 4, fixture::Get32(file, pos - 4)) : 0u; };
    auto u64 = [&]() { return take(8) ? (pos += 8, fixture::Get64(file, pos - 8)) : uint64_t(0); };
    // One record; false when the file ends inside it.
    auto record = [&](Entry& e, bool root) {
        e.flags = root ? kDirFlag : u32();
        uint32_t n = u32();
        if (n && take(size_t(n) + 1)) {
            e.name.assign(file.begin() + long(pos), file.begin() + long(pos + n));
            pos += size_t(n) + 1;
        }
        if (!e.isDir()) e.dataOffset = u64();
        e.times.creation = u64();
        e.times.lastAccess = u64();
        e.times.lastWrite = u64();
        e.attributes = u32();
        if (e.isDir()) {
            e.childCount = u32();
        } else {
            e.reserved = u32();
            e.method = u32();
            e.packedSize = u32();
            e.unpackedSize = u32();
            uint64_t from = uint32_t(e.dataOffset);
            if (!cut && from + e.packedSize <= file.size())
                e.content.assign(file.begin() + long(from), file.begin() + long(from + e.packedSize));
        }
        return !cut;
    };

    if (!record(t.root, true)) {
        t.load = Load::CutShort;
        return t;
    }
    t.load = Load::Whole;
    // Directories still reading their children, with how many they have.
    std::vector<std::pair<Entry*, uint32_t>> open{{&t.root, 0}};
    bool first = true;
    while (!open.empty()) {
        auto& [dir, read] = open.back();
        if (!first && read >= dir->childCount) {
            open.pop_back();
            continue;
        }
        Entry e;
        if (!record(e, false)) {
            if (!(first && t.root.childCount == 0)) t.load = Load::CutShort;
            break;
        }
        first = false;
        ++read;
        dir->children.push_back(std::move(e));
        Entry* added = &dir->children.back();
        if (added->isDir() && added->childCount) open.push_back({added, 0});
    }
    return t;
}

// An entry with its depth below the root and its path, names joined by "\".
struct Placed {
    const Entry* entry;
    size_t depth;
    std::string path;
};

inline void Flatten(const Entry& dir, size_t depth, const std::string& prefix, std::vector<Placed>& out) {
    for (const Entry& e : dir.children) {
        std::string path = prefix.empty() ? e.name : prefix + "\\" + e.name;
        out.push_back({&e, depth, path});
        Flatten(e, depth + 1, path, out);
    }
}

// Every entry below the root in pre-order, the order listing and rebuilding follow.
inline std::vector<Placed> PreOrder(const Tree& t) {
    std::vector<Placed> out;
    Flatten(t.root, 0, "", out);
    return out;
}

// ---- The host's names ----

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

inline bool EndsWithSeparator(const std::string& s) { return !s.empty() && IsSeparator(s.back()); }

// The components of a name; a single trailing separator adds none.
inline std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> out;
    std::string part;
    for (char c : name) {
        if (!IsSeparator(c)) {
            part += c;
            continue;
        }
        out.push_back(part);
        part.clear();
    }
    if (!name.empty() && !EndsWithSeparator(name)) out.push_back(part);
    return out;
}

// A name the rules refuse: a leading separator, a drive prefix, an empty
// component, or a component of dots and spaces only.
inline bool ValidName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (const std::string& part : Components(name)) {
        if (part.empty() || part.find_first_not_of(". ") == std::string::npos) return false;
    }
    return true;
}

// How long a wide listing shows a path: UTF-16 units of its UTF-8, a byte
// that begins no character counting one, a folder's separator at the end none.
inline size_t ListedLength(const std::string& path) {
    size_t units = 0, n = path.size() - EndsWithSeparator(path);
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)path[i];
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        bool whole = len > 1 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = ((unsigned char)path[i + k] & 0xC0) == 0x80;
        if (whole) {
            unsigned char d = (unsigned char)path[i + 1];
            // No overlong forms, surrogates or values past U+10FFFF.
            whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F) && !(c == 0xF0 && d < 0x90) &&
                    !(c == 0xF4 && d > 0x8F);
        }
        if (!whole) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

// The in-archive path of a name: SubPath, when given, joined with it.
inline std::string InArchive(const std::string* subPath, const std::string& name) {
    if (!subPath) return name;
    return (EndsWithSeparator(*subPath) ? subPath->substr(0, subPath->size() - 1) : *subPath) + "\\" + name;
}

inline unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

inline bool SameName(const std::string& a, const std::string& b, bool exact) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (exact ? a[i] != b[i] : Folded((unsigned char)a[i]) != Folded((unsigned char)b[i])) return false;
    return true;
}

// Where an entry stands: its parent and its place in the parent's chain, or
// the root itself.
struct Spot {
    Entry* parent = nullptr;
    std::list<Entry>::iterator at;
    Entry* root = nullptr;
    Entry* entry() const { return root ? root : parent ? &*at : nullptr; }
};

// Walks the components from the root, taking the first entry of each chain
// whose name matches; no going back. A root that carries a name is the first
// component of every path, as listings show them.
inline Spot Walk(Entry& root, std::vector<std::string> parts, bool exact) {
    if (!root.name.empty()) {
        if (parts.empty() || !SameName(root.name, parts[0], exact)) return {};
        parts.erase(parts.begin());
        if (parts.empty()) return {nullptr, {}, &root};
    }
    Spot spot;
    Entry* dir = &root;
    for (const std::string& part : parts) {
        auto it = dir->children.begin();
        while (it != dir->children.end() && !SameName(it->name, part, exact)) ++it;
        if (it == dir->children.end()) return {};
        spot = {dir, it};
        dir = &*it;
    }
    return spot;
}

// The entry a path names: the one matching with exact case at every
// component when there is one, else the one matching without regard to case.
inline Spot Lookup(Entry& root, const std::vector<std::string>& parts) {
    if (parts.empty()) return {};
    Spot exact = Walk(root, parts, true);
    return exact.entry() ? exact : Walk(root, parts, false);
}

// ---- What the calls do ----

// True when every file entry's data lie within the file it was loaded from;
// an empty entry too must point within it.
inline bool DataWithin(const Entry& dir, size_t fileSize) {
    for (const Entry& e : dir.children) {
        bool beyond = uint64_t(uint32_t(e.dataOffset)) + e.packedSize > fileSize;
        if (e.isDir() ? !DataWithin(e, fileSize) : !e.added && beyond) return false;
    }
    return true;
}

// What a call should return; upFront: a refusal before any work, so before
// any progress call.
struct Outcome {
    int code = 0;
    bool upFront = false;
};

// DeleteFiles: the tree edited as the call should leave it.
inline Outcome Delete(Tree& t, const std::vector<std::string>& names, size_t fileSize) {
    if (t.load == Load::NotArchive || t.load == Load::CutShort) return {kBadArchive, true};
    for (const std::string& name : names) {
        if (name == "*.*") {
            t.root.children.clear();
            continue;
        }
        std::string path = name;
        // "dir\*.*" names the folder dir and everything below it.
        if (path.size() > 3 && path.compare(path.size() - 3, 3, "*.*") == 0 && IsSeparator(path[path.size() - 4]))
            path.resize(path.size() - 3);
        if (!ValidName(path) || ListedLength(path) > kPathLimit) continue;
        Spot spot = Lookup(t.root, Components(path));
        if (spot.parent) spot.parent->children.erase(spot.at);
        if (spot.root) spot.root->children.clear();  // the root stays
    }
    return {DataWithin(t.root, fileSize) ? 0 : kBadArchive};
}

// A source on disk as PackFiles finds it.
struct Source {
    enum Kind { Missing, File, Folder, TheArchive } kind = Missing;
    uint32_t attributes = 0;  // as the system reports them
    Times times;              // local time
    Bytes content;
};

// What is on disk at a folder of a name, given as its components joined by "\".
using FolderSource = std::function<Source(const std::string&)>;

// PackFiles: the tree edited as the call should leave it. sources[i] is what
// the i-th name finds on disk, folderAt what the folders of a name find.
inline Outcome Pack(Tree& t, bool exists, const std::string* subPath, const std::vector<std::string>& names,
                    const std::vector<Source>& sources, size_t fileSize,
                    const FolderSource& folderAt = [](const std::string&) { return Source(); }) {
    if (subPath && !ValidName(*subPath)) return {kCreate, true};
    for (const std::string& name : names)
        if (!ValidName(name) || ListedLength(InArchive(subPath, name)) > kPathLimit) return {kCreate, true};
    std::vector<std::string> base = subPath ? Components(*subPath) : std::vector<std::string>();
    auto partsOf = [&](const std::string& name) {
        std::vector<std::string> parts = base, more = Components(name);
        parts.insert(parts.end(), more.begin(), more.end());
        return parts;
    };

    if (exists) {
        if (t.load == Load::NotArchive || t.load == Load::CutShort) return {kBadArchive, true};
        // Files listed again are replaced; folders stay with their contents.
        for (const std::string& name : names) {
            if (EndsWithSeparator(name)) continue;
            Spot spot = Lookup(t.root, partsOf(name));
            if (spot.parent && !spot.entry()->isDir()) spot.parent->children.erase(spot.at);
        }
        if (!DataWithin(t.root, fileSize)) return {kBadArchive};
    } else {
        t = Tree();
        t.root.flags = kDirFlag;
        t.load = Load::Empty;
    }

    for (size_t i = 0; i < names.size(); ++i) {
        const Source& source = sources[i];
        bool namedFolder = EndsWithSeparator(names[i]);
        std::vector<std::string> parts = partsOf(names[i]);
        Entry* entry = Lookup(t.root, parts).entry();
        if (!entry || !entry->isDir()) {
            if (source.kind == Source::TheArchive) continue;
            // The deepest folder on the way that is there, the one named
            // exactly of two that differ in case; below it the folders
            // missing are made.
            size_t there = parts.size() - 1;
            Entry* parent = &t.root;
            for (; there > 0; --there) {
                Entry* found = Lookup(t.root, std::vector<std::string>(parts.begin(), parts.begin() + long(there))).entry();
                if (found) {
                    parent = found;
                    break;
                }
            }
            // A file holds nothing; a root with a name begins every path.
            if (!parent->isDir()) return {kCreate};
            if (there == 0 && !t.root.name.empty() && parts.size() > 1) return {kCreate};
            for (size_t k = there; k + 1 < parts.size(); ++k) {
                parent->children.push_front(Entry());
                Entry* folder = &parent->children.front();
                folder->name = parts[k];
                folder->flags = kNewDirFlags;
                folder->attributes = kDirFlag;
                folder->madeNow = true;
                if (k >= base.size()) {
                    std::string at;
                    for (size_t j = base.size(); j <= k; ++j) at += (at.empty() ? "" : "\\") + parts[j];
                    Source disk = folderAt(at);
                    if (disk.kind == Source::Folder) {
                        folder->attributes = disk.attributes;
                        folder->times = disk.times;
                        folder->madeNow = false;
                    }
                }
                parent = folder;
            }
            if (source.kind == Source::Missing) return {kOpen};
            parent->children.push_front(Entry());
            entry = &parent->children.front();
            entry->name = parts.back();
            entry->flags = namedFolder ? kNewDirFlags : 0;
        } else if (source.kind == Source::Missing) {
            return {kOpen};
        } else if (source.kind == Source::TheArchive) {
            continue;
        } else if (source.kind == Source::File && !namedFolder) {
            // A file does not replace a folder, which would go with all below it.
            return {kCreate};
        }
        entry->attributes = source.attributes;
        entry->times = source.times;
        if (source.kind == Source::Folder) {
            entry->flags = kNewDirFlags;
        } else if (!entry->isDir()) {
            entry->flags |= kNewFileFlags;
            entry->attributes |= kAttrCompressed;
            entry->method = kMethodZlib;
            entry->added = true;
            entry->content = source.content;
            entry->unpackedSize = uint32_t(source.content.size());
        }
    }
    return {};
}

// The names of a host's list: each ended by a NUL, the list by an empty one.
inline std::vector<std::string> ListNames(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size() && list[at];) {
        size_t end = list.find('\0', at);
        if (end == std::string::npos) end = list.size();
        out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace model
