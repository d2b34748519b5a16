// The modifying exports: creating and adding, and deleting. The wide ones
// bring names into the archive's encoding, and paths into the system's form;
// both then run the narrow ones' code.
#include <string>
#include <vector>

#include "modify/modify.h"
#include "plugin/guard.h"
#include "plugin/handle.h"

namespace {

const WideChar* Wide(const WCHAR* text) { return reinterpret_cast<const WideChar*>(text); }

// A list of names, each ended by a NUL and the whole by another: its names
// in the archive's encoding into list, and on disk into disk when given.
// False at a name that the encoding cannot hold, when allFit.
bool ConvertList(const WCHAR* names, bool allFit, std::string* list, std::vector<DiskPath>* disk) {
    list->clear();
    for (const WCHAR* name = names; name && *name;) {
        size_t n = std::char_traits<WideChar>::length(Wide(name));
        std::string stored;
        DiskPath path;
        bool fits = ArchiveNameFromWide(Wide(name), n, &stored) && (!disk || DiskPathFromWide(Wide(name), &path));
        if (!fits && allFit) return false;
        if (fits) {
            list->append(stored).push_back('\0');
            if (disk) disk->push_back(path);
        }
        name += n + 1;
    }
    list->push_back('\0');
    return true;
}

}  // namespace

extern "C" int WCX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath archive, source;
        if (!DiskPathFromNarrow(PackedFile, &archive) || (SrcPath && !DiskPathFromNarrow(SrcPath, &source)))
            return int(E_ECREATE);
        ProgressScope scope(ThreadCallbacks(), false);
        return PackArchive(archive, SubPath, source, AddList);
    });
}

// A name the archive cannot hold ends the call before anything is written.
extern "C" int WCX_API PackFilesW(WCHAR* PackedFile, WCHAR* SubPath, WCHAR* SrcPath, WCHAR* AddList, int) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath archive, source;
        std::string subPath, list;
        std::vector<DiskPath> diskNames;
        if (!DiskPathFromWide(Wide(PackedFile), &archive) || (SrcPath && !DiskPathFromWide(Wide(SrcPath), &source)))
            return int(E_ECREATE);
        if (SubPath && !ArchiveNameFromWide(Wide(SubPath), std::char_traits<WideChar>::length(Wide(SubPath)), &subPath))
            return int(E_ECREATE);
        if (!ConvertList(AddList, true, &list, &diskNames)) return int(E_ECREATE);
        ProgressScope scope(ThreadCallbacks(), true);
        return PackArchive(archive, SubPath ? subPath.c_str() : nullptr, source, list.c_str(), &diskNames);
    });
}

extern "C" int WCX_API DeleteFiles(char* PackedFile, char* DeleteList) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath archive;
        if (!DiskPathFromNarrow(PackedFile, &archive)) return int(E_BAD_ARCHIVE);
        ProgressScope scope(ThreadCallbacks(), false);
        return DeleteArchiveEntries(archive, DeleteList);
    });
}

// A name the archive cannot hold is in no archive: it matches nothing, as
// any name not there does.
extern "C" int WCX_API DeleteFilesW(WCHAR* PackedFile, WCHAR* DeleteList) {
    return Guarded(E_NO_MEMORY, [&] {
        DiskPath archive;
        std::string list;
        if (!DiskPathFromWide(Wide(PackedFile), &archive)) return int(E_BAD_ARCHIVE);
        ConvertList(DeleteList, false, &list, nullptr);
        ProgressScope scope(ThreadCallbacks(), true);
        return DeleteArchiveEntries(archive, DeleteList ? list.c_str() : nullptr);
    });
}
