// The archive file format: the 48-byte header and the constants every reader
// and writer shares. Integers on disk are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t HEADER_SIZE = 48;
constexpr uint32_t CHUNK_SIZE = 131072;
constexpr size_t PATH_LIMIT = 1024;

constexpr uint32_t ARCHIVE_MAGIC = 0x30563347;  // "G3V0" read as a little-endian word
constexpr uint32_t METHOD_ZLIB = 2;
constexpr uint32_t ENTRY_DIRECTORY = 0x10;
constexpr uint32_t NEW_FILE_FLAGS = 0x20000;
constexpr uint32_t NEW_DIR_FLAGS = 0x20010;

// Record sizes without the name bytes.
constexpr uint32_t ROOT_RECORD_SIZE = 36;
constexpr uint32_t DIR_RECORD_SIZE = 40;
constexpr uint32_t FILE_RECORD_SIZE = 60;

// Positions are signed 32-bit stream positions: archives stay below 2 GiB.
constexpr int64_t POSITION_LIMIT = int64_t(1) << 31;

struct ArchiveHeader {
    uint32_t fixedWordA;
    uint32_t magic;
    uint32_t fixedWordB;
    uint32_t fixedWordC;
    uint32_t fixedWordD;
    uint32_t fixedWordE;
    uint64_t dataStart;
    uint64_t directoryOffset;
    uint64_t archiveEnd;
};

// The header every new or rebuilt archive starts with; directoryOffset and
// archiveEnd are filled in when the archive is finished.
ArchiveHeader HeaderTemplate();

void EncodeHeader(const ArchiveHeader& header, unsigned char out[HEADER_SIZE]);
ArchiveHeader DecodeHeader(const unsigned char in[HEADER_SIZE]);

// The position a stored 64-bit offset stands for: its low 32 bits, signed.
inline int32_t StoredPosition(uint64_t offset) { return int32_t(uint32_t(offset)); }
// A stream position as the 64-bit fields store it: widened with its sign.
inline uint64_t WidenPosition(int64_t position) { return uint64_t(int64_t(int32_t(position))); }

inline uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t GetU64(const unsigned char* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }
inline void PutU32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}
inline void PutU64(unsigned char* p, uint64_t v) {
    PutU32(p, uint32_t(v));
    PutU32(p + 4, uint32_t(v >> 32));
}
