// The one file of the fuzz drivers that reaches beneath the exports.
#include "fuzz/in_place.h"

#include "modify/modify.h"
#include "plugin/guard.h"
#include "plugin/progress.h"
#include "plugin/wcxhead.h"

namespace fuzzdrive {
namespace {

// Rules that count every archive as large by setting the small-archive threshold to zero; with
// deadAllowed, deadOneIn is zeroed too, so dead space of any share still leaves the change in
// place.
ChangeRules NothingSmall(bool deadAllowed) {
    ChangeRules rules;
    rules.smallArchive = 0;
    if (deadAllowed) rules.deadOneIn = 0;
    return rules;
}

}  // namespace

int InPlaceDelete(const std::string& archive, const std::string& list, bool deadAllowed) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath path;
        // A path that cannot be converted is reported as E_BAD_ARCHIVE, before any progress scope
        // is opened.
        if (!DiskPathFromNarrow(archive.c_str(), &path)) return int(E_BAD_ARCHIVE);
        ProgressScope scope(ThreadCallbacks(), false);
        return DeleteArchiveEntries(path, list.c_str(), NothingSmall(deadAllowed));
    });
}

int InPlacePack(const std::string& archive, const char* subPath, const std::string& src, const std::string& list,
                bool deadAllowed) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath path, source;
        // Either path failing to convert gives E_ECREATE, where the delete gives E_BAD_ARCHIVE.
        if (!DiskPathFromNarrow(archive.c_str(), &path) || !DiskPathFromNarrow(src.c_str(), &source))
            return int(E_ECREATE);
        ProgressScope scope(ThreadCallbacks(), false);
        return PackArchive(path, subPath, source, list.c_str(), nullptr, NothingSmall(deadAllowed));
    });
}

}  // namespace fuzzdrive
