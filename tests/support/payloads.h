// File contents for fixtures: reproducible noise, repetitive text and their
// zlib streams, made with zlib itself rather than with the plugin's code.
#pragma once

#include <stdint.h>
#include <zlib.h>

#include "tests/support/archive_builder.h"

namespace fixture {

// Incompressible bytes: zlib stores them, so a stream is a little longer.
inline Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    seed |= 1;
    for (size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b[i] = (unsigned char)seed;
    }
    return b;
}

// Compressible bytes: a stream many times shorter than its content.
inline Bytes Text(size_t n) {
    static const char line[] = "mesh = models/rock_03.obj; scale = 1.25; lod = 2;\n";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)line[i % (sizeof line - 1)];
    return b;
}

// One zlib stream of data; empty when zlib fails.
inline Bytes Zlib(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace fixture
