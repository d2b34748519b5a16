// Linux hosts' conventions: "/" between components, the Unix time (UTC) of the
// stored local time, and a Unix file mode for the attributes.
#include <stdint.h>
#include <sys/stat.h>

#include <algorithm>

#include "archive/format.h"
#include "platform/disk.h"
#include "plugin/host_convention.h"

const char kReportSeparator = '/';
const bool kWindowsNameRules = false;

namespace {

// Seconds fit the host's 32 bits only from 1901 to 2038: times beyond show as
// the nearest one. Read as signed, a value with the top bit set is no time
// and shows as the earliest, like the zero of an unset time.
int UnixTime(uint64_t local) {
    int64_t ticks = int64_t(UtcFromLocal(local));
    int64_t seconds = ticks / kFileTimeTicksPerSecond - (ticks % kFileTimeTicksPerSecond < 0) - kUnixEpochSeconds;
    return int(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

// Such hosts test folders with S_ISDIR and chmod the folders they create; the
// record decides what is a folder, whatever the stored attributes say.
// Windows does not honour read-only on folders; here it would lock the
// extracted folder's contents, so only files lose their write bits.
int UnixMode(const DirEntry* entry) {
    bool dir = entry->flags & ENTRY_DIRECTORY;
    if (dir) return S_IFDIR | 0755;
    return (entry->attributes & kAttrReadOnly) ? (S_IFREG | 0444) : (S_IFREG | 0644);
}

}  // namespace

void DescribeEntry(const DirEntry* entry, tHeaderData* data) {
    data->PackSize = int(entry->packedSize);
    data->UnpSize = int(entry->unpackedSize);
    data->FileTime = UnixTime(entry->lastWriteTime);
    data->FileAttr = UnixMode(entry);
}
