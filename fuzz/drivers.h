// What each fuzz target does with one input, shared with the regression tests
// that replay the inputs fuzzing once failed on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fuzz/scratch.h"
#include "plugin/wcxhead.h"

namespace fuzzdrive {

// Each extraction may inflate to about a thousand times its input; a few per
// input keep one run from writing gigabytes.
constexpr int kMaxExtractions = 8;

// Open, list every entry, extract the first few, close: what a file manager
// does with an archive someone sent its user.
inline void Browse(const Scratch& scratch, const uint8_t* data, size_t size) {
    std::string archive = WriteInput(scratch, "in.pak", data, size);
    std::string out = scratch / "out";
    tOpenArchiveData open = {};
    open.ArcName = archive.data();
    WcxHandle h = OpenArchive(&open);
    if (!h) return;
    tHeaderData header;
    for (int n = 0; ReadHeader(h, &header) == 0; ++n)
        ProcessFile(h, n < kMaxExtractions ? PK_EXTRACT : PK_SKIP, nullptr, out.data());
    CloseArchive(h);
}

}  // namespace fuzzdrive
