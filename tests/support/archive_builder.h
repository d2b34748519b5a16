// Writes archive fixtures byte by byte: the header, a data area and directory
// records exactly as given, so tests can describe well-formed and damaged
// archives alike. Independent of the plugin's own code.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<unsigned char>;

// Three 64-bit stamps, zero by default, which PutTimes writes as creation, lastAccess, lastWrite.
struct Times {
    uint64_t creation = 0, lastAccess = 0, lastWrite = 0;
};

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
// Reads four bytes from at, least significant first; at + 4 must lie within b.
inline uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Low word first, the same order Put64 writes.
inline uint64_t Get64(const Bytes& b, size_t at) { return uint64_t(Get32(b, at)) | uint64_t(Get32(b, at + 4)) << 32; }

// The record layouts of the format.
class Records {
public:
    // Unlike Dir and File, the root record has no flags word: name, times, attributes, child
    // count.
    Records& Root(const std::string& name, uint32_t childCount, Times t = {}, uint32_t attributes = 0) {
        PutName(name);
        PutTimes(t);
        Put32(bytes, attributes);
        Put32(bytes, childCount);
        return *this;
    }
    Records& Dir(const std::string& name, uint32_t childCount, Times t = {}, uint32_t attributes = 0x10,
                 uint32_t flags = 0x20010) {
        Put32(bytes, flags);
        PutName(name);
        PutTimes(t);
        Put32(bytes, attributes);
        Put32(bytes, childCount);
        return *this;
    }
    // Field order: flags, name, 64-bit data offset, times, attributes, reserved, method, packed
    // size, unpacked size.
    Records& File(const std::string& name, uint64_t dataOffset, uint32_t packedSize, uint32_t unpackedSize,
                  uint32_t method = 2, Times t = {}, uint32_t attributes = 0x820, uint32_t flags = 0x20000,
                  uint32_t reserved = 0) {
        Put32(bytes, flags);
        PutName(name);
        Put64(bytes, dataOffset);
        PutTimes(t);
        Put32(bytes, attributes);
        Put32(bytes, reserved);
        Put32(bytes, method);
        Put32(bytes, packedSize);
        Put32(bytes, unpackedSize);
        return *this;
    }
    Bytes bytes;

private:
    // The length excludes the terminating NUL, and an empty name writes only a zero length with no
    // NUL; "a.txt" takes 4 + 6 = 10 bytes.
    void PutName(const std::string& name) {
        Put32(bytes, uint32_t(name.size()));
        if (!name.empty()) {
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(0);
        }
    }
    void PutTimes(const Times& t) {
        Put64(bytes, t.creation);
        Put64(bytes, t.lastAccess);
        Put64(bytes, t.lastWrite);
    }
};

// Header, data area and directory, with directoryOffset and archiveEnd filled
// in unless a test overrides them.
class Archive {
public:
    Archive() { header_.assign(48, 0); }

    // Appends to the data area; returns the absolute position of the bytes.
    uint64_t AddData(const Bytes& data) {
        // Build writes 48 header bytes before the data: a first call with 22 bytes returns 48, and
        // the next returns 70.
        uint64_t at = 48 + data_.size();
        data_.insert(data_.end(), data.begin(), data.end());
        return at;
    }
    uint64_t AddData(const std::string& data) { return AddData(Bytes(data.begin(), data.end())); }
    // Where the next AddData lands, and where the directory starts unless overridden.
    uint64_t DataEnd() const { return 48 + data_.size(); }

    Records directory;

    bool overrideDirectoryOffset = false;
    uint64_t directoryOffset = 0;
    // The first word goes before magic and the other four after it.
    uint32_t fixedWords[5] = {1, 0, 0, 2, 0};
    uint64_t dataStart = 48;
    // Written as given, so a magic that is not four bytes long shifts every later header field.
    std::string magic = "G3V0";

    // Layout: a word at 0, magic at 4, words at 8 to 23, dataStart at 24, directory offset at 32,
    // archive end at 40, data at 48; the end is always computed, never overridden. With
    // TwoStoredFiles("a.txt", kAlpha, "b.txt", "beta"), the data take 26 bytes, the directory is
    // at 74 with 36 + 66 + 66 bytes, and the end is 242.
    Bytes Build() const {
        Bytes out;
        out.reserve(48 + data_.size() + directory.bytes.size());
        Put32(out, fixedWords[0]);
        out.insert(out.end(), magic.begin(), magic.end());
        for (int i = 1; i < 5; ++i) Put32(out, fixedWords[i]);
        Put64(out, dataStart);
        // When not overridden, the directory follows the data directly.
        uint64_t dirAt = overrideDirectoryOffset ? directoryOffset : 48 + data_.size();
        Put64(out, dirAt);
        Put64(out, 48 + data_.size() + directory.bytes.size());
        out.insert(out.end(), data_.begin(), data_.end());
        out.insert(out.end(), directory.bytes.begin(), directory.bytes.end());
        return out;
    }

private:
    Bytes header_;
    Bytes data_;
};

// Two stored files in the root: first holding firstData, second secondData.
inline Bytes TwoStoredFiles(const std::string& first, const std::string& firstData, const std::string& second,
                            const std::string& secondData) {
    // Both files use method 0 with packed equal to unpacked size, under a root with an empty name
    // and two children.
    Archive a;
    uint64_t x = a.AddData(firstData), y = a.AddData(secondData);
    uint32_t m = uint32_t(firstData.size()), n = uint32_t(secondData.size());
    a.directory.Root("", 2).File(first, x, m, m, 0).File(second, y, n, n, 0);
    return a.Build();
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// bytes is cleared only once the file opens, so a failed open leaves it untouched; a read error
// ends the loop just as the end of the file does, and still returns true.
inline bool ReadFile(const std::string& path, Bytes* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    fclose(f);
    return true;
}

// FILETIME ticks of a calendar time given as seconds since 1970 (no zone).
inline uint64_t TicksFromUnix(int64_t seconds) { return uint64_t(seconds * 10000000 + 116444736000000000ll); }

}  // namespace fixture
