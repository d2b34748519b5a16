// The extraction exports: skip, refuse to test, or extract the entry that
// ReadHeader last reported. The narrow and the wide one differ only in how
// the destination reaches a disk path.
#include "extract/extract.h"
#include "platform/disk.h"
#include "platform/path_style.h"
#include "plugin/guard.h"

namespace {

// Whether a destination stands on its own: a Linux host's paths start with
// "/", the Windows host's also with "\" or a drive.
bool IsAbsoluteDest(const DiskPath& name) {
    if (name.empty()) return false;
    if (IsDiskSeparator(name[0])) return true;
    DiskChar drive = DiskChar(name[0] | 0x20);
    return kPathSeparator == '\\' && drive >= 'a' && drive <= 'z' && name.size() > 1 && name[1] == ':';
}

// The file to write: DestName, or DestName in the folder DestPath when the
// host splits the two.
DiskPath Destination(const DiskPath& destPath, const DiskPath& destName) {
    if (destPath.empty() || IsAbsoluteDest(destName)) return destName;
    DiskPath path = destPath;
    if (!IsDiskSeparator(path.back())) path += kDiskSeparator;
    return path + destName;
}

bool IsFolder(const DiskPath& path) {
    FileInfo info;
    return ProbeName(path, &info) && (info.attributes & kAttrFolder);
}

int ExtractTo(ArchiveHandle* handle, const DiskPath& destName) {
    const DirEntry* entry = handle->current;
    if (entry->flags & ENTRY_DIRECTORY) {
        // Hosts make folders themselves; one that is there takes the entry's times.
        if (IsFolder(destName)) ApplyFolderTimes(destName, entry);
        return 0;
    }
    // Only a regular file, never the archive being read; the one open that
    // writes the data also sets the times.
    OpenedFile output;
    if (!OpenFile(destName, OpenFor::Write, &output, &handle->file)) return E_ECREATE;
    // Data come in CHUNK_SIZE pieces: a stream buffer would only split them.
    setvbuf(output.stream, nullptr, _IONBF, 0);
    int result = ExtractEntry(handle, output.stream);
    fflush(output.stream);
    // A cancel at any piece leaves what a cancel before the first does.
    if (result == E_EABORTED) Truncate(output.file, 0);
    if (!ApplyEntryTimes(output.file, entry) && result == 0) result = E_EWRITE;
    if (fclose(output.stream) != 0 && result == 0) result = E_EWRITE;
    return result;
}

// Both exports: toDisk turns a host string into a disk path.
template <class Text, class ToDisk>
int Process(WcxHandle hArcData, int Operation, Text* destPath, Text* destName, bool wide, ToDisk toDisk) {
    return Guarded(E_NO_MEMORY, [&] {
        if (Operation == PK_TEST) return int(E_NOT_SUPPORTED);
        if (Operation != PK_EXTRACT) return 0;
        auto* handle = static_cast<ArchiveHandle*>(hArcData);
        const DirEntry* entry = handle ? handle->current : nullptr;
        // Before the first ReadHeader the cursor is on the root, after the last on none.
        if (!entry || entry == handle->root) return int(E_NO_FILES);
        DiskPath path, name;
        if (!destName || !toDisk(destName, &name) || (destPath && !toDisk(destPath, &path))) return int(E_ECREATE);
        ProgressScope scope(handle->callbacks.Any() ? handle->callbacks : ThreadCallbacks(), wide);
        return ExtractTo(handle, Destination(path, name));
    });
}

}  // namespace

extern "C" int WCX_API ProcessFile(WcxHandle hArcData, int Operation, char* DestPath, char* DestName) {
    return Process(hArcData, Operation, DestPath, DestName, false, DiskPathFromNarrow);
}

extern "C" int WCX_API ProcessFileW(WcxHandle hArcData, int Operation, WCHAR* DestPath, WCHAR* DestName) {
    return Process(hArcData, Operation, DestPath, DestName, true,
                   [](const WCHAR* text, DiskPath* out) { return DiskPathFromWide(reinterpret_cast<const WideChar*>(text), out); });
}
