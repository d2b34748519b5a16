// What the two Destination implementations do alike, over their own Impl.
#pragma once

#include <string>
#include <vector>

// Keeps the folders of the chain that parts[0..count) share with it, closes
// the others and opens the rest below: entries come folder by folder, so
// most need no new open. Impl has chain (with .name) and OpenNext, CloseLast.
template <class Impl>
bool EnterFolders(Impl& d, const std::vector<std::string>& parts, size_t count, std::string* error) {
    size_t k = 0;
    while (k < count && k + 1 < d.chain.size() && d.chain[k + 1].name == parts[k]) ++k;
    while (d.chain.size() > k + 1) d.CloseLast();
    for (; k < count; ++k)
        if (!d.OpenNext(parts[k], error)) return false;
    return true;
}

// Why a staged file must not replace what stands at its name, or none.
inline const char* KeepsItsPlace(bool folder, bool archive, bool placedBefore, bool readOnly) {
    return folder         ? "is a folder"
           : archive      ? "is the archive being read"
           : placedBefore ? "was written by an earlier entry"
           : readOnly     ? "is read-only"
                          : nullptr;
}
