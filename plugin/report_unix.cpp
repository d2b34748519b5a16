// Linux hosts' conventions: "/" between components, the Unix time (UTC) of the
// stored local time, and a Unix file mode for the attributes.
#include <sys/stat.h>

#include "archive/format.h"
#include "plugin/report.h"
#include "plugin/winapi.h"

const char kReportSeparator = '/';

namespace {

constexpr int64_t kUnixEpochTicks = 116444736000000000ll;
constexpr int64_t kTicksPerSecond = 10000000;

int64_t UnixTime(const FILETIME& local) {
    FILETIME utc;
    LocalFileTimeToFileTime(&local, &utc);
    int64_t ticks = int64_t((uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime) - kUnixEpochTicks;
    int64_t seconds = ticks / kTicksPerSecond;
    return ticks % kTicksPerSecond < 0 ? seconds - 1 : seconds;
}

// Such hosts test folders with S_ISDIR and chmod the folders they create, so a
// directory record counts as a folder even when its stored attributes lack the bit.
int UnixMode(const DirEntry* entry) {
    bool dir = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) || (entry->flags & ENTRY_DIRECTORY);
    int mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    if (entry->attributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222;
    return mode;
}

}  // namespace

void DescribeEntry(const DirEntry* entry, tHeaderData* data) {
    data->PackSize = int(entry->packedSize);
    data->UnpSize = int(entry->unpackedSize);
    data->FileTime = int(UnixTime(entry->lastWriteTime));
    data->FileAttr = UnixMode(entry);
}
