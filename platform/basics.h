// Small pieces every floor shares.
#pragma once

#include <stdlib.h>

// For a std::unique_ptr that owns memory from malloc.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// The case fold of names: A to Z become a to z, every other byte stays.
inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
