// What the modifying fuzz targets check after each operation: the archive a
// successful call wrote, entry by entry, against the tree the call should
// have produced; a failed call against the bytes that were there before.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugin/handle.h"
#include "plugin/winapi.h"
#include "tests/support/archive_reader.h"

namespace fuzzdrive {

using fixture::Bytes;

// A cancel or a failing write at the point the input picks, or neither.
class Trouble {
public:
    explicit Trouble(uint8_t pick) {
        long at = (pick & 15) + 1;
        calls() = 0;
        cancelled() = false;
        cancelAt() = pick >> 4 == 1 ? int(at) : 0;
        faultAt_ = pick >> 4 == 2 ? at : 0;
        SetProcessDataProc(nullptr, &Progress);
        SetWriteFaultCountdown(faultAt_);
    }
    ~Trouble() { Stop(); }
    // Ends the trouble after the operation.
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        faulted_ = faultAt_ && WriteOperationsCounted() >= faultAt_;
        SetWriteFaultCountdown(0);
        SetProcessDataProc(nullptr, nullptr);
    }
    // The result code must say what happened.
    std::string Check(int result) const {
        if (cancelled() && result != E_EABORTED) return "cancelled, yet returned " + std::to_string(result);
        // A write may fail only in the cleanup after another failure.
        if (faulted_ && (result == 0 || result == E_EABORTED)) return "a write failed, yet returned " + std::to_string(result);
        if (!cancelled() && result == E_EABORTED) return "not cancelled, yet returned E_EABORTED";
        return "";
    }

private:
    static int& calls() {
        static int n;
        return n;
    }
    static int& cancelAt() {
        static int n;
        return n;
    }
    static bool& cancelled() {
        static bool b;
        return b;
    }
    static int WCX_API Progress(char*, int) {
        if (++calls() != cancelAt()) return 1;
        cancelled() = true;
        return 0;
    }

    long faultAt_ = 0;
    bool faulted_ = false, stopped_ = false;
};

inline size_t FilesIn(const std::string& dir) {
    std::error_code ignored;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++n;
    return n;
}

// Ends the process when an oracle found something, so that the fuzzer keeps the input.
inline void AbortIf(const std::string& wrong, const char* target) {
    if (wrong.empty()) return;
    fprintf(stderr, "%s oracle: %s\n", target, wrong.c_str());
    abort();
}

// The paths the exports list, in order; none when the archive does not open.
inline std::vector<std::string> Listed(const std::string& path) {
    std::vector<std::string> out;
    tOpenArchiveData open = {};
    std::string name = path;
    open.ArcName = name.data();
    WcxHandle h = OpenArchive(&open);
    if (!h) return out;
    tHeaderData header;
    while (ReadHeader(h, &header) == 0) out.push_back(header.FileName);
    CloseArchive(h);
    return out;
}

// A name as a message can show it.
inline std::string Shown(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

// One entry as the comparison sees it.
struct Node {
    long depth = 0;
    std::string name;
    uint32_t flags = 0, method = 0, packedSize = 0, unpackedSize = 0;
    bool inFile = true;           // files: the stored bytes lie within the file
    Bytes stored;                 // files: the stored bytes
    const Bytes* added = nullptr;  // a file just packed: its source's content
};

// A root as a rebuild starts from when the directory area is empty.
inline DirEntry* FreshRoot() {
    DirEntry* root = NewEntry();
    if (root) root->flags = ENTRY_DIRECTORY;
    return root;
}

using Added = std::map<const DirEntry*, Bytes>;

// The entries below root in pre-order, their data read from file.
inline std::vector<Node> Flatten(const DirEntry* root, const Bytes& file, const Added& added = {}) {
    std::vector<Node> out;
    long depth = 0, change = 0;
    for (const DirEntry* e = NextEntry(root, &change); e; e = NextEntry(e, &change)) {
        Node n;
        n.depth = depth += change;
        if (e->name) n.name.assign(e->name, e->nameLength);
        n.flags = e->flags;
        if (!(e->flags & ENTRY_DIRECTORY)) {
            n.method = e->method;
            n.packedSize = e->packedSize;
            n.unpackedSize = e->unpackedSize;
            auto a = added.find(e);
            int64_t at = StoredPosition(e->dataOffset);
            if (a != added.end())
                n.added = &a->second;
            else if (e->packedSize && (n.inFile = at >= 0 && uint64_t(at) + e->packedSize <= file.size()))
                n.stored.assign(file.begin() + at, file.begin() + at + e->packedSize);
        }
        out.push_back(std::move(n));
    }
    return out;
}

// The archive at path, as written by a successful call, against the entries
// expected: sound as a strict reader sees it, the same tree, retained data
// unchanged, files just packed coming back through the exports byte for byte.
inline std::string CheckWritten(const std::string& path, const std::vector<Node>& expected,
                                const std::string& scratchFile) {
    Bytes bytes;
    if (!fixture::ReadFile(path, &bytes)) return "no archive after success";
    fixture::ReadBack strict = fixture::ReadArchiveBack(bytes);
    if (!strict.error.empty()) return "written archive unsound: " + strict.error;
    if (!fixture::DataIsContiguous(strict)) return "written data not contiguous";
    const uint32_t words[5] = {1, 0, 0, 2, 0};
    if (!std::equal(words, words + 5, strict.fixedWords) || strict.dataStart != 48) return "header not the template";

    tOpenArchiveData open = {};
    std::string name = path, out = scratchFile;
    open.ArcName = name.data();
    WcxHandle handle = OpenArchive(&open);
    auto* h = static_cast<ArchiveHandle*>(handle);
    if (!h || h->directory != LoadStatus::Whole) {
        if (h) CloseArchive(h);
        return "written archive does not load whole";
    }
    std::vector<Node> actual = Flatten(h->root, bytes);
    std::string failure;
    if (actual.size() != expected.size())
        failure = std::to_string(actual.size()) + " entries, expected " + std::to_string(expected.size());
    for (size_t i = 0; failure.empty() && i < actual.size(); ++i) {
        const Node &a = actual[i], &e = expected[i];
        std::string at = "entry " + std::to_string(i) + " '" + Shown(e.name) + "': ";
        if (a.depth != e.depth || a.name != e.name || a.flags != e.flags)
            failure = at + "placed, named or flagged otherwise";
        else if (a.flags & ENTRY_DIRECTORY)
            continue;
        else if (e.added && (a.method != METHOD_ZLIB || a.unpackedSize != e.added->size()))
            failure = at + "packed with the wrong method or size";
        else if (!e.added && !e.inFile)
            failure = at + "its data lay outside the old file, yet it was rebuilt";
        else if (!e.added && (a.stored != e.stored || a.method != e.method || a.unpackedSize != e.unpackedSize))
            failure = at + "retained data changed";
    }
    // Listed through the exports, every file just packed extracting as it was.
    tHeaderData header;
    size_t listed = 0;
    for (; failure.empty() && ReadHeader(handle, &header) == 0; ++listed) {
        if (listed >= expected.size() || !expected[listed].added) continue;
        int result = ProcessFile(handle, PK_EXTRACT, nullptr, out.data());
        Bytes back;
        if (result != 0 || !fixture::ReadFile(out, &back) || back != *expected[listed].added)
            failure = "entry " + std::to_string(listed) + " does not extract as packed (" + std::to_string(result) + ")";
    }
    if (failure.empty() && listed != expected.size()) failure = "the exports list another count";
    CloseArchive(handle);
    return failure;
}

// After a failed call: the archive byte for byte as it was (or still absent),
// and nothing else in its folder.
inline std::string CheckUntouched(const std::string& dir, const std::string& path, const Bytes* before) {
    Bytes now;
    bool exists = fixture::ReadFile(path, &now);
    if (!before && exists) return "a failed call left a new archive";
    if (before && (!exists || now != *before)) return "a failed call changed the archive";
    if (FilesIn(dir) != (before ? 1u : 0u)) return "a failed call left a file behind";
    return "";
}

}  // namespace fuzzdrive
