// The modifying exports: creating and adding, and deleting.
#include "modify/modify.h"
#include "plugin/guard.h"
#include "plugin/handle.h"

extern "C" int WCX_API PackFiles(char*, char*, char*, char*, int) { return E_NOT_SUPPORTED; }

extern "C" int WCX_API DeleteFiles(char* PackedFile, char* DeleteList) {
    return Guarded(E_NO_MEMORY, [&] { return PackedFile ? DeleteArchiveEntries(PackedFile, DeleteList) : E_BAD_ARCHIVE; });
}
