// The calls behind PackFiles and DeleteFiles, made as the exports make them
// but with every archive counted as large: through the exports an archive
// below 16 MiB is rebuilt, so these are how inputs of a few kilobytes reach
// the change that appends and commits in place.
#pragma once

#include <string>

#include "modify/modify.h"
#include "plugin/guard.h"
#include "plugin/progress.h"
#include "plugin/wcxhead.h"

namespace fuzzdrive {

// With deadAllowed, dead space of any share leaves the change in place too,
// so that archives of a few hundred bytes append rather than rebuild.
inline ChangeRules NothingSmall(bool deadAllowed) {
    ChangeRules rules;
    rules.smallArchive = 0;
    if (deadAllowed) rules.deadOneIn = 0;
    return rules;
}

inline int InPlaceDelete(const std::string& archive, const std::string& list, bool deadAllowed) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath path;
        if (!DiskPathFromNarrow(archive.c_str(), &path)) return int(E_BAD_ARCHIVE);
        ProgressScope scope(ThreadCallbacks(), false);
        return DeleteArchiveEntries(path, list.c_str(), NothingSmall(deadAllowed));
    });
}

inline int InPlacePack(const std::string& archive, const char* subPath, const std::string& src,
                       const std::string& list, bool deadAllowed) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath path, source;
        if (!DiskPathFromNarrow(archive.c_str(), &path) || !DiskPathFromNarrow(src.c_str(), &source))
            return int(E_ECREATE);
        ProgressScope scope(ThreadCallbacks(), false);
        return PackArchive(path, subPath, source, list.c_str(), nullptr, NothingSmall(deadAllowed));
    });
}

}  // namespace fuzzdrive
