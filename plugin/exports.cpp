// The browsing exports: capabilities, recognition, open, list, close and the
// two callbacks.
#include "plugin/guard.h"
#include "plugin/handle.h"

namespace {
constexpr int kCapabilities = PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_BY_CONTENT;
}

extern "C" {

int WCX_API GetPackerCaps(void) { return kCapabilities; }

// The answer a full open would give: a file that opens and carries the magic
// is an archive whether or not its directory can be read, so the directory
// is not loaded just to be thrown away.
int WCX_API CanYouHandleThisFile(char* FileName) {
    return Guarded(0, [&] { return FileName && HasArchiveMagic(FileName) ? 1 : 0; });
}

WcxHandle WCX_API OpenArchive(tOpenArchiveData* ArchiveData) {
    ArchiveHandle* handle = nullptr;
    int code = Guarded(E_NO_MEMORY, [&] {
        int failure = E_EOPEN;
        if (ArchiveData->ArcName) handle = OpenArchiveFile(ArchiveData->ArcName, &failure);
        return handle ? 0 : failure;
    });
    if (code) ArchiveData->OpenResult = code;
    return handle;
}

int WCX_API ReadHeader(WcxHandle hArcData, tHeaderData* HeaderData) {
    return Guarded(E_NO_MEMORY, [&] { return ReadEntry(static_cast<ArchiveHandle*>(hArcData), HeaderData); });
}

int WCX_API CloseArchive(WcxHandle hArcData) {
    ReleaseHandle(static_cast<ArchiveHandle*>(hArcData));
    return 0;
}

void WCX_API SetChangeVolProc(WcxHandle, tChangeVolProc) {}

void WCX_API SetProcessDataProc(WcxHandle, tProcessDataProc pProcessDataProc) { progressCallback.store(pProcessDataProc); }

}  // extern "C"

// The wide functions: not yet served.
extern "C" {
WcxHandle WCX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData) {
    ArchiveData->OpenResult = E_NOT_SUPPORTED;
    return nullptr;
}
int WCX_API ReadHeaderEx(WcxHandle, tHeaderDataEx*) { return E_NOT_SUPPORTED; }
int WCX_API ReadHeaderExW(WcxHandle, tHeaderDataExW*) { return E_NOT_SUPPORTED; }
int WCX_API CanYouHandleThisFileW(WCHAR*) { return 0; }
void WCX_API SetChangeVolProcW(WcxHandle, tChangeVolProcW) {}
void WCX_API SetProcessDataProcW(WcxHandle, tProcessDataProcW) {}
int WCX_API GetBackgroundFlags(void) { return 0; }
int WCX_API ProcessFileW(WcxHandle, int, WCHAR*, WCHAR*) { return E_NOT_SUPPORTED; }
int WCX_API PackFilesW(WCHAR*, WCHAR*, WCHAR*, WCHAR*, int) { return E_NOT_SUPPORTED; }
int WCX_API DeleteFilesW(WCHAR*, WCHAR*) { return E_NOT_SUPPORTED; }
}
