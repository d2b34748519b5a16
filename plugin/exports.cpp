// The browsing exports: capabilities, recognition, open, list, close and the
// callbacks, each narrow function beside its wide twin.
#include <string.h>

#include "plugin/guard.h"
#include "plugin/handle.h"

static_assert(sizeof tHeaderData::FileName > kHeaderRoom.limit, "the narrow record holds its room");
static_assert(sizeof tHeaderDataEx::FileName > kHeaderExRoom.limit, "the long record holds its room");
static_assert(sizeof tHeaderDataExW::FileName / sizeof(WCHAR) > kHeaderExWRoom.limit, "the wide one too");

namespace {
constexpr int kCapabilities = PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_BY_CONTENT;

bool FromWide(const WCHAR* text, DiskPath* out) { return DiskPathFromWide(reinterpret_cast<const WideChar*>(text), out); }

// The answer a full open would give: a file that opens and carries the magic
// is an archive whether or not its directory can be read, so the directory
// is not loaded just to be thrown away.
template <class Text, class ToDisk>
int CanHandle(Text* fileName, ToDisk toDisk) {
    return Guarded(0, [&] {
        DiskPath path;
        return fileName && toDisk(fileName, &path) && HasArchiveMagic(path) ? 1 : 0;
    });
}

template <class Data, class ToDisk>
WcxHandle Open(Data* archiveData, ToDisk toDisk) {
    ArchiveHandle* handle = nullptr;
    int code = Guarded(E_NO_MEMORY, [&] {
        int failure = E_EOPEN;
        DiskPath path;
        if (archiveData->ArcName && toDisk(archiveData->ArcName, &path)) handle = OpenArchiveFile(path, &failure);
        return handle ? 0 : failure;
    });
    if (code) archiveData->OpenResult = code;
    return handle;
}

// The long-name listings: the path as the handle built it, then the host's
// record gets the name (false when memory runs out) and the four facts, and
// nothing else of it is touched.
template <class Data, class PutName>
int ReadLong(WcxHandle hArcData, Data* data, PathRoom room, PutName putName) {
    return Guarded(E_NO_MEMORY, [&] {
        const char* name = nullptr;
        tHeaderData facts;
        int code = ReadEntry(static_cast<ArchiveHandle*>(hArcData), room, &name, &facts);
        if (code) return code;
        if (!putName(data, name)) return int(E_NO_MEMORY);
        data->PackSize = unsigned(facts.PackSize);
        data->PackSizeHigh = 0;
        data->UnpSize = unsigned(facts.UnpSize);
        data->UnpSizeHigh = 0;
        data->FileTime = facts.FileTime;
        data->FileAttr = facts.FileAttr;
        return 0;
    });
}

// Where a callback set for hArcData goes: -1 (and none) stand for the
// calling thread, for the packs and deletes it starts.
Callbacks& SlotOf(WcxHandle hArcData) {
    if (!hArcData || hArcData == reinterpret_cast<WcxHandle>(intptr_t(-1))) return ThreadCallbacks();
    return static_cast<ArchiveHandle*>(hArcData)->callbacks;
}

}  // namespace

extern "C" {

int WCX_API GetPackerCaps(void) { return kCapabilities; }

int WCX_API GetBackgroundFlags(void) { return BACKGROUND_UNPACK | BACKGROUND_PACK; }

int WCX_API CanYouHandleThisFile(char* FileName) { return CanHandle(FileName, DiskPathFromNarrow); }

int WCX_API CanYouHandleThisFileW(WCHAR* FileName) { return CanHandle(FileName, FromWide); }

WcxHandle WCX_API OpenArchive(tOpenArchiveData* ArchiveData) { return Open(ArchiveData, DiskPathFromNarrow); }

WcxHandle WCX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData) { return Open(ArchiveData, FromWide); }

int WCX_API ReadHeader(WcxHandle hArcData, tHeaderData* HeaderData) {
    return Guarded(E_NO_MEMORY, [&] { return ReadEntry(static_cast<ArchiveHandle*>(hArcData), HeaderData); });
}

int WCX_API ReadHeaderEx(WcxHandle hArcData, tHeaderDataEx* HeaderData) {
    return ReadLong(hArcData, HeaderData, kHeaderExRoom, [](tHeaderDataEx* data, const char* name) {
        memcpy(data->FileName, name, strlen(name) + 1);
        return true;
    });
}

int WCX_API ReadHeaderExW(WcxHandle hArcData, tHeaderDataExW* HeaderData) {
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    return ReadLong(hArcData, HeaderData, kHeaderExWRoom, [handle](tHeaderDataExW* data, const char* name) {
        const WideChar* wide = nullptr;
        size_t length = 0;
        if (!WidenPath(handle, name, &wide, &length)) return false;
        // Cut to the room already; should the system count otherwise, never past
        // the field nor inside a surrogate pair.
        size_t n = std::min(length, size_t(kHeaderExWRoom.limit));
        if (n < length && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
        // The record is packed on Linux hosts: copied as bytes, never through a pointer to its member.
        WCHAR end = 0;
        memcpy(reinterpret_cast<char*>(data) + offsetof(tHeaderDataExW, FileName), wide, n * sizeof(WCHAR));
        memcpy(reinterpret_cast<char*>(data) + offsetof(tHeaderDataExW, FileName) + n * sizeof(WCHAR), &end,
               sizeof end);
        return true;
    });
}

int WCX_API CloseArchive(WcxHandle hArcData) {
    ReleaseHandle(static_cast<ArchiveHandle*>(hArcData));
    return 0;
}

void WCX_API SetChangeVolProc(WcxHandle hArcData, tChangeVolProc pChangeVolProc) {
    SlotOf(hArcData).changeVolume = pChangeVolProc;
}

void WCX_API SetChangeVolProcW(WcxHandle hArcData, tChangeVolProcW pChangeVolProc) {
    SlotOf(hArcData).changeVolumeW = pChangeVolProc;
}

void WCX_API SetProcessDataProc(WcxHandle hArcData, tProcessDataProc pProcessDataProc) {
    SlotOf(hArcData).narrow = pProcessDataProc;
}

void WCX_API SetProcessDataProcW(WcxHandle hArcData, tProcessDataProcW pProcessDataProc) {
    SlotOf(hArcData).wide = pProcessDataProc;
}

}  // extern "C"
