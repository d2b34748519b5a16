// What Destination does alike on every platform.
#include "cli/dest.h"

void Destination::KeepFolderTime(const std::vector<std::string>& parts, uint32_t dosTime) {
    folderTimes_.push_back({parts, dosTime});
}

void Destination::Finish() {
    RemoveStages();
    // Deepest last in the listing, so backwards: a folder after its contents.
    for (auto f = folderTimes_.rbegin(); f != folderTimes_.rend(); ++f) {
        DosTime t = DecodeDosTime(f->second);
        if (t.Valid()) SetFolderTime(f->first, t);
    }
    folderTimes_.clear();
    Close();
}
