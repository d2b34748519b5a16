// What staged files share on every system: their names.
#include "platform/staging.h"

bool NameBeside(const DiskPath& path, DiskPath* out, const std::function<int(const DiskPath&)>& take) {
    *out = path;
    for (;;) {
        if (out->size() + 1 >= kDiskPathLimit) break;
        *out += DiskChar('_');
        int taken = take(*out);
        if (taken > 0) return true;
        if (taken < 0) break;
    }
    out->clear();
    return false;
}
