// Helpers for unit tests that read and write archives on disk.
#pragma once

#include <stdio.h>

#include <string>

#include "hostlib/files.h"
#include "tests/support/archive_builder.h"

namespace testfs {

// A temporary folder removed with its contents when the test ends.
class TempDir : public hostlib::ScratchDir {
public:
    TempDir() : ScratchDir("pakunit-") {}
};

// A read stream over the given bytes, positioned at offset.
inline FILE* StreamOf(const fixture::Bytes& bytes, long offset = 0) {
    FILE* f = tmpfile();
    if (!f) return nullptr;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fseek(f, offset, SEEK_SET);
    return f;
}

inline fixture::Bytes ContentsOf(FILE* f) {
    fixture::Bytes out;
    fflush(f);
    fseek(f, 0, SEEK_SET);
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back((unsigned char)c);
    return out;
}

}  // namespace testfs
