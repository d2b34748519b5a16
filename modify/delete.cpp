#include <memory>

#include "archive/pathedit.h"
#include "modify/modify.h"
#include "modify/rebuild.h"

int DeleteArchiveEntries(const char* packedFile, const char* deleteList) {
    int code = E_BAD_ARCHIVE;
    std::unique_ptr<ArchiveHandle, decltype(&ReleaseHandle)> old(OpenArchiveFile(packedFile, &code), ReleaseHandle);
    if (!old) return code == E_NO_MEMORY ? code : E_BAD_ARCHIVE;
    if ((code = PrepareRebuildTree(old.get()))) return code;
    RemoveListedEntries(old->root, nullptr, deleteList, false);

    TempArchive temp;
    if ((code = temp.Create(packedFile))) return code;
    if ((code = CopyRetainedData(temp.handle(), old.get()))) return code;
    if ((code = temp.Finish(old->root))) return code;
    old.reset();  // the archive is closed before it is replaced
    return temp.Place(packedFile, true);
}
