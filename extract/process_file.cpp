// The extraction export: skips, refuses to test, or extracts the entry that
// ReadHeader last reported.
#include "extract/extract.h"
#include "plugin/guard.h"
#include "plugin/winapi.h"

namespace {

bool IsFolder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int ExtractTo(ArchiveHandle* handle, const char* destName) {
    const DirEntry* entry = handle ? handle->current : nullptr;
    // Before the first ReadHeader the cursor is on the root, after the last on none.
    if (!entry || entry == handle->root) return E_NO_FILES;
    if (!destName) return E_ECREATE;
    if (entry->flags & ENTRY_DIRECTORY) {
        // Hosts make folders themselves; one that is there takes the entry's times.
        if (IsFolder(destName))
            ApplyFileTimes(destName, entry->creationTime, entry->lastAccessTime, entry->lastWriteTime);
        return 0;
    }
    FILE* output = OpenStream(destName, "wb");
    if (!output) return E_ECREATE;
    // Data come in CHUNK_SIZE pieces: a stream buffer would only split them.
    setvbuf(output, nullptr, _IONBF, 0);
    int result = ExtractEntry(handle, output);
    if (fclose(output) != 0 && result == 0) result = E_EWRITE;
    ApplyFileTimes(destName, entry->creationTime, entry->lastAccessTime, entry->lastWriteTime);
    return result;
}

}  // namespace

extern "C" int WCX_API ProcessFile(WcxHandle hArcData, int Operation, char*, char* DestName) {
    return Guarded(E_NO_MEMORY, [&] {
        if (Operation == PK_TEST) return int(E_NOT_SUPPORTED);
        if (Operation != PK_EXTRACT) return 0;
        return ExtractTo(static_cast<ArchiveHandle*>(hArcData), DestName);
    });
}
