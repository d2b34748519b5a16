// Reads a whole archive back strictly, independent of the plugin's own code:
// header, every record the counts call for, each file's data bytes, and
// nothing after the directory. For checking what a writer produced.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"

namespace fixture {

struct ReadBackEntry {
    std::string path;  // names joined by "\", as listed
    std::string name;  // the stored name, byte for byte
    size_t depth = 0;  // 0 for the root's children
    uint32_t flags = 0, attributes = 0, childCount = 0, reserved = 0, method = 0;
    uint32_t packedSize = 0, unpackedSize = 0;
    uint64_t dataOffset = 0;
    Times times;
    Bytes data;  // the packedSize stored bytes
    bool isDir() const { return flags & 0x10; }
};

struct ReadBack {
    uint32_t fixedWords[5] = {};
    uint64_t dataStart = 0, directoryOffset = 0, archiveEnd = 0;
    std::string rootName;
    Times rootTimes;
    uint32_t rootAttributes = 0, rootChildCount = 0;
    std::vector<ReadBackEntry> entries;  // pre-order
    std::string error;                   // empty when the archive is sound
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const ReadBackEntry& e : entries) out.push_back(e.path);
        return out;
    }
};

inline ReadBack ReadArchiveBack(const Bytes& b) {
    ReadBack out;
    size_t at = 0;
    auto need = [&](size_t n) {
        if (out.error.empty() && (at + n > b.size() || at + n < at)) out.error = "cut at " + std::to_string(at);
        return out.error.empty();
    };
    auto u32 = [&]() { return need(4) ? (at += 4, Get32(b, at - 4)) : 0u; };
    auto u64 = [&]() { return need(8) ? (at += 8, Get64(b, at - 8)) : uint64_t(0); };
    auto name = [&]() {
        uint32_t n = u32();
        if (!n || !need(size_t(n) + 1)) return std::string();
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += size_t(n) + 1;
        return s;
    };
    auto times = [&]() {
        Times t;
        t.creation = u64();
        t.lastAccess = u64();
        t.lastWrite = u64();
        return t;
    };

    if (b.size() < 48 || Get32(b, 4) != 0x30563347) {
        out.error = "no header";
        return out;
    }
    out.fixedWords[0] = Get32(b, 0);
    for (int i = 1; i < 5; ++i) out.fixedWords[i] = Get32(b, size_t(4 + 4 * i));
    out.dataStart = Get64(b, 24);
    out.directoryOffset = Get64(b, 32);
    out.archiveEnd = Get64(b, 40);
    at = size_t(uint32_t(out.directoryOffset));
    out.rootName = name();
    out.rootTimes = times();
    out.rootAttributes = u32();
    out.rootChildCount = u32();
    // Children still to read per open directory, with the directory's path.
    std::vector<std::pair<uint32_t, std::string>> open{{out.rootChildCount, ""}};
    while (out.error.empty() && !open.empty()) {
        if (open.back().first == 0) {
            open.pop_back();
            continue;
        }
        --open.back().first;
        ReadBackEntry e;
        e.flags = u32();
        e.name = name();
        e.depth = open.size() - 1;
        e.path = open.back().second.empty() ? e.name : open.back().second + "\\" + e.name;
        if (!e.isDir()) e.dataOffset = u64();
        e.times = times();
        e.attributes = u32();
        if (e.isDir()) {
            e.childCount = u32();
            open.push_back({e.childCount, e.path});
        } else {
            e.reserved = u32();
            e.method = u32();
            e.packedSize = u32();
            e.unpackedSize = u32();
            if (out.error.empty() && (e.dataOffset > b.size() || e.packedSize > b.size() - e.dataOffset))
                out.error = e.path + ": data outside the file";
            else if (out.error.empty())
                e.data.assign(b.begin() + long(e.dataOffset), b.begin() + long(e.dataOffset + e.packedSize));
        }
        out.entries.push_back(std::move(e));
    }
    if (out.error.empty() && at != b.size()) out.error = "bytes after the directory";
    if (out.error.empty() && out.archiveEnd != b.size()) out.error = "archiveEnd is not the length";
    return out;
}

// True when the file entries' data fill the area from 48 to the directory
// without a gap or an overlap.
inline bool DataIsContiguous(const ReadBack& a) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const ReadBackEntry& e : a.entries)
        if (!e.isDir() && e.packedSize) spans.push_back({e.dataOffset, e.dataOffset + e.packedSize});
    std::sort(spans.begin(), spans.end());
    uint64_t end = 48;
    for (auto& s : spans) {
        if (s.first != end) return false;
        end = s.second;
    }
    return end == a.directoryOffset;
}

}  // namespace fixture
