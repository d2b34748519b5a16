// What the host and the plugin share: the packer-plugin interface's structures,
// constants, callbacks and exports, narrow and wide. Declared from the
// interface's published layouts; nothing else of ours is needed to use it.
#pragma once

#include <stddef.h>

// One UTF-16 unit on every platform of the interface: Linux hosts use 16-bit
// units too, not their 32-bit wchar_t.
#if defined(_WIN32)
typedef wchar_t WCHAR;
#else
typedef char16_t WCHAR;
#endif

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
typedef int(WCX_API* tChangeVolProcW)(WCHAR* ArcName, int Mode);
typedef int(WCX_API* tProcessDataProcW)(WCHAR* FileName, int Size);

// GetBackgroundFlags: what may run on a thread of the host's while other
// operations go on.
enum { BACKGROUND_UNPACK = 1, BACKGROUND_PACK = 2, BACKGROUND_MEMPACK = 4 };

// The wide and long-name records. Windows hosts lay them out with the
// compiler's natural alignment; Linux hosts declare them without any padding.
#if !defined(_WIN32)
#pragma pack(push, 1)
#endif

typedef struct {
    WCHAR* ArcName;
    int OpenMode;
    int OpenResult;
    WCHAR* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
} tOpenArchiveDataW;

// What follows the two names in both long-name records.
#define WCX_HEADER_EX_FIELDS                                                       \
    int Flags;                                                                     \
    unsigned int PackSize, PackSizeHigh, UnpSize, UnpSizeHigh;                     \
    int HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;                       \
    char* CmtBuf;                                                                  \
    int CmtBufSize, CmtSize, CmtState;                                             \
    char Reserved[1024];

typedef struct {
    char ArcName[1024];
    char FileName[1024];
    WCX_HEADER_EX_FIELDS
} tHeaderDataEx;

typedef struct {
    WCHAR ArcName[1024];
    WCHAR FileName[1024];
    WCX_HEADER_EX_FIELDS
} tHeaderDataExW;

#if !defined(_WIN32)
#pragma pack(pop)
#endif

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

WCX_EXPORT WcxHandle WCX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData);
WCX_EXPORT int WCX_API ReadHeaderEx(WcxHandle hArcData, tHeaderDataEx* HeaderData);
WCX_EXPORT int WCX_API ReadHeaderExW(WcxHandle hArcData, tHeaderDataExW* HeaderData);
WCX_EXPORT int WCX_API ProcessFileW(WcxHandle hArcData, int Operation, WCHAR* DestPath, WCHAR* DestName);
WCX_EXPORT int WCX_API PackFilesW(WCHAR* PackedFile, WCHAR* SubPath, WCHAR* SrcPath, WCHAR* AddList, int Flags);
WCX_EXPORT int WCX_API DeleteFilesW(WCHAR* PackedFile, WCHAR* DeleteList);
WCX_EXPORT int WCX_API CanYouHandleThisFileW(WCHAR* FileName);
WCX_EXPORT void WCX_API SetChangeVolProcW(WcxHandle hArcData, tChangeVolProcW pChangeVolProc);
WCX_EXPORT void WCX_API SetProcessDataProcW(WcxHandle hArcData, tProcessDataProcW pProcessDataProc);
WCX_EXPORT int WCX_API GetBackgroundFlags(void);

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
typedef WcxHandle(WCX_API* OpenArchiveWFn)(tOpenArchiveDataW*);
typedef int(WCX_API* ReadHeaderExFn)(WcxHandle, tHeaderDataEx*);
typedef int(WCX_API* ReadHeaderExWFn)(WcxHandle, tHeaderDataExW*);
typedef int(WCX_API* ProcessFileWFn)(WcxHandle, int, WCHAR*, WCHAR*);
typedef int(WCX_API* PackFilesWFn)(WCHAR*, WCHAR*, WCHAR*, WCHAR*, int);
typedef int(WCX_API* DeleteFilesWFn)(WCHAR*, WCHAR*);
typedef int(WCX_API* CanYouHandleThisFileWFn)(WCHAR*);
typedef void(WCX_API* SetChangeVolProcWFn)(WcxHandle, tChangeVolProcW);
typedef void(WCX_API* SetProcessDataProcWFn)(WcxHandle, tProcessDataProcW);
typedef int(WCX_API* GetBackgroundFlagsFn)(void);

// The exports as a host that loads them at run time holds them: the ten
// first, which every plugin has, then the optional ones, none where the
// plugin lacks them.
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
    OpenArchiveWFn OpenArchiveW;
    ReadHeaderExFn ReadHeaderEx;
    ReadHeaderExWFn ReadHeaderExW;
    ProcessFileWFn ProcessFileW;
    PackFilesWFn PackFilesW;
    DeleteFilesWFn DeleteFilesW;
    CanYouHandleThisFileWFn CanYouHandleThisFileW;
    SetChangeVolProcWFn SetChangeVolProcW;
    SetProcessDataProcWFn SetProcessDataProcW;
    GetBackgroundFlagsFn GetBackgroundFlags;
} WcxExports;

#ifdef __cplusplus
}  // extern "C"

#include <type_traits>

// Binds every export through find(name), which gives the export's address or
// none. The ten narrow ones are required: returns the name of the first of
// them missing, or none. The wide ones, ReadHeaderEx and GetBackgroundFlags
// are optional: a plugin without them is still usable, and they stay none.
// A host calls a wide function only when it is there, and then prefers it.
template <class Find>
const char* BindWcxExports(WcxExports& e, Find find) {
    const char* missing = nullptr;
    auto bind = [&](auto& fn, const char* name, bool required = true) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(name));
        if (!fn && required && !missing) missing = name;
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
    bind(e.OpenArchiveW, "OpenArchiveW", false);
    bind(e.ReadHeaderEx, "ReadHeaderEx", false);
    bind(e.ReadHeaderExW, "ReadHeaderExW", false);
    bind(e.ProcessFileW, "ProcessFileW", false);
    bind(e.PackFilesW, "PackFilesW", false);
    bind(e.DeleteFilesW, "DeleteFilesW", false);
    bind(e.CanYouHandleThisFileW, "CanYouHandleThisFileW", false);
    bind(e.SetChangeVolProcW, "SetChangeVolProcW", false);
    bind(e.SetProcessDataProcW, "SetProcessDataProcW", false);
    bind(e.GetBackgroundFlags, "GetBackgroundFlags", false);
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

static_assert(sizeof(WCHAR) == 2, "WCHAR is one UTF-16 unit");

// Offsets every target shares: the fields before the first pointer.
static_assert(offsetof(tOpenArchiveDataW, OpenMode) == sizeof(void*), "tOpenArchiveDataW layout");
static_assert(offsetof(tOpenArchiveDataW, OpenResult) == sizeof(void*) + 4, "tOpenArchiveDataW layout");
static_assert(offsetof(tHeaderDataEx, FileName) == 1024, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, Flags) == 2048, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, PackSize) == 2052, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, PackSizeHigh) == 2056, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, UnpSize) == 2060, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, UnpSizeHigh) == 2064, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, FileTime) == 2076, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataEx, FileAttr) == 2088, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataExW, FileName) == 2048, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, Flags) == 4096, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, PackSize) == 4100, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, PackSizeHigh) == 4104, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, UnpSize) == 4108, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, UnpSizeHigh) == 4112, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, FileTime) == 4124, "tHeaderDataExW layout");
static_assert(offsetof(tHeaderDataExW, FileAttr) == 4136, "tHeaderDataExW layout");

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit Windows: natural alignment, 4-byte pointers.
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == 12 && offsetof(tOpenArchiveDataW, CmtState) == 24 &&
                  sizeof(tOpenArchiveDataW) == 28, "tOpenArchiveDataW layout");
static_assert(offsetof(tHeaderDataEx, CmtBuf) == 2092 && offsetof(tHeaderDataEx, CmtState) == 2104 &&
                  offsetof(tHeaderDataEx, Reserved) == 2108 && sizeof(tHeaderDataEx) == 3132, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataExW, CmtBuf) == 4140 && offsetof(tHeaderDataExW, CmtState) == 4152 &&
                  offsetof(tHeaderDataExW, Reserved) == 4156 && sizeof(tHeaderDataExW) == 5180, "tHeaderDataExW layout");
#elif defined(_WIN64)
// 64-bit Windows: natural alignment puts 4 bytes before each pointer that
// follows an odd number of ints, and rounds the size up to 8.
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == 16 && offsetof(tOpenArchiveDataW, CmtState) == 32 &&
                  sizeof(tOpenArchiveDataW) == 40, "tOpenArchiveDataW layout");
static_assert(offsetof(tHeaderDataEx, CmtBuf) == 2096 && offsetof(tHeaderDataEx, CmtState) == 2112 &&
                  offsetof(tHeaderDataEx, Reserved) == 2116 && sizeof(tHeaderDataEx) == 3144, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataExW, CmtBuf) == 4144 && offsetof(tHeaderDataExW, CmtState) == 4160 &&
                  offsetof(tHeaderDataExW, Reserved) == 4164 && sizeof(tHeaderDataExW) == 5192, "tHeaderDataExW layout");
#else
// Linux hosts: packed, each field right after the one before.
constexpr size_t kWcxPointer = sizeof(void*);
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == kWcxPointer + 8 &&
                  offsetof(tOpenArchiveDataW, CmtState) == 2 * kWcxPointer + 16 &&
                  sizeof(tOpenArchiveDataW) == 2 * kWcxPointer + 20, "tOpenArchiveDataW layout");
static_assert(offsetof(tHeaderDataEx, CmtBuf) == 2092 && offsetof(tHeaderDataEx, CmtState) == 2100 + kWcxPointer &&
                  offsetof(tHeaderDataEx, Reserved) == 2104 + kWcxPointer &&
                  sizeof(tHeaderDataEx) == 3128 + kWcxPointer, "tHeaderDataEx layout");
static_assert(offsetof(tHeaderDataExW, CmtBuf) == 4140 && offsetof(tHeaderDataExW, CmtState) == 4148 + kWcxPointer &&
                  offsetof(tHeaderDataExW, Reserved) == 4152 + kWcxPointer &&
                  sizeof(tHeaderDataExW) == 5176 + kWcxPointer, "tHeaderDataExW layout");
#if defined(__x86_64__)
static_assert(sizeof(tOpenArchiveDataW) == 36 && sizeof(tHeaderDataEx) == 3136 && sizeof(tHeaderDataExW) == 5184,
              "Linux x86_64 layouts");
#endif
#endif
#endif
