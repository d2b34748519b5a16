// Helpers for unit tests that read and write archives on disk.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/archive_builder.h"

namespace testfs {

// A temporary folder removed with its contents when the test ends.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/pakunit-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) perror("cleanup");
        }
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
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
