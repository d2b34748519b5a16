// The modifying exports: creating and adding, and deleting.
#include "modify/modify.h"
#include "plugin/guard.h"
#include "plugin/handle.h"

extern "C" int WCX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int) {
    return Guarded(E_NO_MEMORY, [&] { return PackedFile ? PackArchive(PackedFile, SubPath, SrcPath, AddList) : E_ECREATE; });
}

extern "C" int WCX_API DeleteFiles(char* PackedFile, char* DeleteList) {
    return Guarded(E_NO_MEMORY, [&] { return PackedFile ? DeleteArchiveEntries(PackedFile, DeleteList) : E_BAD_ARCHIVE; });
}
