/*
 * Builds, encodes and decodes the 48-byte archive header. Each field sits at a fixed offset and is
 * written or read little-endian through the Put and Get helpers.
 */
#include "archive/format.h"

ArchiveHeader HeaderTemplate() {
    ArchiveHeader h{};
    h.fixedWordA = 1;
    h.magic = ARCHIVE_MAGIC;
    h.fixedWordD = 2;
    // A new archive holds no data and no directory yet, so all three offsets point just past the
    // header.
    h.dataStart = HEADER_SIZE;
    h.directoryOffset = HEADER_SIZE;
    h.archiveEnd = HEADER_SIZE;
    return h;
}

void EncodeHeader(const ArchiveHeader& h, unsigned char out[HEADER_SIZE]) {
    PutU32(out + 0, h.fixedWordA);
    PutU32(out + 4, h.magic);
    PutU32(out + 8, h.fixedWordB);
    PutU32(out + 12, h.fixedWordC);
    PutU32(out + 16, h.fixedWordD);
    PutU32(out + 20, h.fixedWordE);
    PutU64(out + 24, h.dataStart);
    PutU64(out + 32, h.directoryOffset);
    PutU64(out + 40, h.archiveEnd);
}

ArchiveHeader DecodeHeader(const unsigned char in[HEADER_SIZE]) {
    ArchiveHeader h;
    h.fixedWordA = GetU32(in + 0);
    h.magic = GetU32(in + 4);
    h.fixedWordB = GetU32(in + 8);
    h.fixedWordC = GetU32(in + 12);
    h.fixedWordD = GetU32(in + 16);
    h.fixedWordE = GetU32(in + 20);
    h.dataStart = GetU64(in + 24);
    h.directoryOffset = GetU64(in + 32);
    h.archiveEnd = GetU64(in + 40);
    return h;
}
