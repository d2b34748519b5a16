// Keeps C++ exceptions from crossing an export: the host cannot catch them.
#pragma once

template <class Body>
int Guarded(int failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
