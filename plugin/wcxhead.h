// What the host and the plugin share: the packer-plugin interface's structures,
// constants, callbacks and the ten exports. Declared from the interface's
// published layouts; nothing else of ours is needed to use it.
#pragma once

#include <stddef.h>

#if defined(_WIN32) && !defined(_WIN64)
#define WCX_API __stdcall
#else
#define WCX_API
#endif

#if defined(_WIN32)
#define WCX_EXPORT
#else
#define WCX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ProcessFile operations
enum { PK_SKIP = 0, PK_TEST = 1, PK_EXTRACT = 2 };

// ChangeVolProc modes
enum { PK_VOL_ASK = 0, PK_VOL_NOTIFY = 1 };

// PackFiles flags
enum { PK_PACK_MOVE_FILES = 1, PK_PACK_SAVE_PATHS = 2, PK_PACK_ENCRYPT = 4 };

// Capabilities
enum {
    PK_CAPS_NEW = 1,
    PK_CAPS_MODIFY = 2,
    PK_CAPS_MULTIPLE = 4,
    PK_CAPS_DELETE = 8,
    PK_CAPS_OPTIONS = 16,
    PK_CAPS_MEMPACK = 32,
    PK_CAPS_BY_CONTENT = 64,
    PK_CAPS_SEARCHTEXT = 128,
    PK_CAPS_HIDE = 256,
    PK_CAPS_ENCRYPT = 512
};

// OpenArchive modes
enum { PK_OM_LIST = 0, PK_OM_EXTRACT = 1 };

// Result codes
enum {
    E_END_ARCHIVE = 10,
    E_NO_MEMORY = 11,
    E_BAD_DATA = 12,
    E_BAD_ARCHIVE = 13,
    E_UNKNOWN_FORMAT = 14,
    E_EOPEN = 15,
    E_ECREATE = 16,
    E_ECLOSE = 17,
    E_EREAD = 18,
    E_EWRITE = 19,
    E_SMALL_BUF = 20,
    E_EABORTED = 21,
    E_NO_FILES = 22,
    E_TOO_MANY_FILES = 23,
    E_NOT_SUPPORTED = 24
};

typedef struct {
    char ArcName[260];
    char FileName[260];
    int Flags;
    int PackSize;
    int UnpSize;
    int HostOS;
    int FileCRC;
    int FileTime;
    int UnpVer;
    int Method;
    int FileAttr;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
} tHeaderData;

typedef struct {
    char* ArcName;
    int OpenMode;
    int OpenResult;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
} tOpenArchiveData;

typedef int(WCX_API* tChangeVolProc)(char* ArcName, int Mode);
typedef int(WCX_API* tProcessDataProc)(char* FileName, int Size);

// The archive handle is opaque to the host.
typedef void* WcxHandle;

WCX_EXPORT WcxHandle WCX_API OpenArchive(tOpenArchiveData* ArchiveData);
WCX_EXPORT int WCX_API ReadHeader(WcxHandle hArcData, tHeaderData* HeaderData);
WCX_EXPORT int WCX_API ProcessFile(WcxHandle hArcData, int Operation, char* DestPath, char* DestName);
WCX_EXPORT int WCX_API CloseArchive(WcxHandle hArcData);
WCX_EXPORT int WCX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags);
WCX_EXPORT int WCX_API DeleteFiles(char* PackedFile, char* DeleteList);
WCX_EXPORT int WCX_API GetPackerCaps(void);
WCX_EXPORT void WCX_API SetChangeVolProc(WcxHandle hArcData, tChangeVolProc pChangeVolProc);
WCX_EXPORT void WCX_API SetProcessDataProc(WcxHandle hArcData, tProcessDataProc pProcessDataProc);
WCX_EXPORT int WCX_API CanYouHandleThisFile(char* FileName);

// Pointer types for hosts that load the exports at run time.
typedef WcxHandle(WCX_API* OpenArchiveFn)(tOpenArchiveData*);
typedef int(WCX_API* ReadHeaderFn)(WcxHandle, tHeaderData*);
typedef int(WCX_API* ProcessFileFn)(WcxHandle, int, char*, char*);
typedef int(WCX_API* CloseArchiveFn)(WcxHandle);
typedef int(WCX_API* PackFilesFn)(char*, char*, char*, char*, int);
typedef int(WCX_API* DeleteFilesFn)(char*, char*);
typedef int(WCX_API* GetPackerCapsFn)(void);
typedef void(WCX_API* SetChangeVolProcFn)(WcxHandle, tChangeVolProc);
typedef void(WCX_API* SetProcessDataProcFn)(WcxHandle, tProcessDataProc);
typedef int(WCX_API* CanYouHandleThisFileFn)(char*);

// The ten exports, as a host that loads them at run time holds them.
typedef struct {
    OpenArchiveFn OpenArchive;
    ReadHeaderFn ReadHeader;
    ProcessFileFn ProcessFile;
    CloseArchiveFn CloseArchive;
    PackFilesFn PackFiles;
    DeleteFilesFn DeleteFiles;
    GetPackerCapsFn GetPackerCaps;
    SetChangeVolProcFn SetChangeVolProc;
    SetProcessDataProcFn SetProcessDataProc;
    CanYouHandleThisFileFn CanYouHandleThisFile;
} WcxExports;

#ifdef __cplusplus
}  // extern "C"

#include <type_traits>

// Binds every export through find(name), which gives the export's address or
// none. Returns the name of the first export missing, or none.
template <class Find>
const char* BindWcxExports(WcxExports& e, Find find) {
    const char* missing = nullptr;
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(name));
        if (!fn && !missing) missing = name;
    };
    bind(e.OpenArchive, "OpenArchive");
    bind(e.ReadHeader, "ReadHeader");
    bind(e.ProcessFile, "ProcessFile");
    bind(e.CloseArchive, "CloseArchive");
    bind(e.PackFiles, "PackFiles");
    bind(e.DeleteFiles, "DeleteFiles");
    bind(e.GetPackerCaps, "GetPackerCaps");
    bind(e.SetChangeVolProc, "SetChangeVolProc");
    bind(e.SetProcessDataProc, "SetProcessDataProc");
    bind(e.CanYouHandleThisFile, "CanYouHandleThisFile");
    return missing;
}

// The layout hosts rely on. FileAttr is the last field every host agrees on.
static_assert(offsetof(tHeaderData, FileName) == 260, "tHeaderData layout");
static_assert(offsetof(tHeaderData, Flags) == 520, "tHeaderData layout");
static_assert(offsetof(tHeaderData, FileTime) == 540, "tHeaderData layout");
static_assert(offsetof(tHeaderData, FileAttr) == 552, "tHeaderData layout");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(tHeaderData, CmtBuf) == 556, "tHeaderData layout");
static_assert(sizeof(tHeaderData) == 572, "tHeaderData layout");
static_assert(sizeof(tOpenArchiveData) == 28, "tOpenArchiveData layout");
#endif
static_assert(offsetof(tOpenArchiveData, OpenResult) == sizeof(char*) + sizeof(int), "tOpenArchiveData layout");
#endif
