// The extraction export: skips, refuses to test, or extracts the entry that
// ReadHeader last reported.
#include <string>

#include "extract/extract.h"
#include "platform/files.h"
#include "platform/path_style.h"
#include "platform/winapi.h"
#include "plugin/guard.h"

namespace {

// Whether a destination stands on its own: a Linux host's paths start with
// "/", the Windows host's also with "\" or a drive.
bool IsAbsoluteDest(const char* name) {
    if (IsPathSeparator(name[0])) return true;
    char drive = char(name[0] | 0x20);
    return kPathSeparator == '\\' && drive >= 'a' && drive <= 'z' && name[1] == ':';
}

// The file to write: DestName, or DestName in the folder DestPath when the
// host splits the two.
std::string Destination(const char* destPath, const char* destName) {
    if (!destPath || !*destPath || IsAbsoluteDest(destName)) return destName;
    std::string path = destPath;
    if (!IsPathSeparator(path.back())) path += kPathSeparator;
    return path + destName;
}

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
    // Only a regular file, never the archive being read.
    OpenedFile output;
    if (!OpenFile(destName, OpenFor::Write, &output, &handle->file)) return E_ECREATE;
    // Data come in CHUNK_SIZE pieces: a stream buffer would only split them.
    setvbuf(output.stream, nullptr, _IONBF, 0);
    int result = ExtractEntry(handle, output.stream);
    if (result == E_EABORTED) {
        // A cancel at any piece leaves what a cancel before the first does.
        fflush(output.stream);
        if (SetFilePointer(output.handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
            SetEndOfFile(output.handle);
    }
    if (fclose(output.stream) != 0 && result == 0) result = E_EWRITE;
    ApplyFileTimes(destName, entry->creationTime, entry->lastAccessTime, entry->lastWriteTime);
    return result;
}

}  // namespace

extern "C" int WCX_API ProcessFile(WcxHandle hArcData, int Operation, char* DestPath, char* DestName) {
    return Guarded(E_NO_MEMORY, [&] {
        if (Operation == PK_TEST) return int(E_NOT_SUPPORTED);
        if (Operation != PK_EXTRACT) return 0;
        auto* handle = static_cast<ArchiveHandle*>(hArcData);
        if (!DestName) return ExtractTo(handle, nullptr);
        return ExtractTo(handle, Destination(DestPath, DestName).c_str());
    });
}
