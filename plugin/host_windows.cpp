// The file manager's conventions: backslashes, MS-DOS date and time of the
// stored local time, Windows attributes as stored but for the folder bit,
// which follows the record.
#include "archive/format.h"
#include "platform/disk.h"
#include "plugin/host_convention.h"

const char kReportSeparator = '\\';
const bool kWindowsNameRules = true;

namespace {

// MS-DOS date and time, fields unmasked: years outside 1980..2107 wrap around.
uint32_t DosDateTime(uint64_t time) {
    CivilTime t;
    if (!CivilFromTicks(time, &t)) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
    return (uint32_t(t.year) - 1980u) << 25 | uint32_t(t.month) << 21 | uint32_t(t.day) << 16 |
           uint32_t(t.hour) << 11 | uint32_t(t.minute) << 5 | uint32_t(t.second) / 2;
}

}  // namespace

void DescribeEntry(const DirEntry* entry, tHeaderData* data) {
    data->PackSize = int(entry->packedSize);
    data->UnpSize = int(entry->unpackedSize);
    data->FileTime = int(DosDateTime(entry->lastWriteTime));
    uint32_t folder = (entry->flags & ENTRY_DIRECTORY) ? kAttrFolder : 0;
    data->FileAttr = int((entry->attributes & ~kAttrFolder) | folder);
}
