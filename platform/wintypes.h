// The Windows types the logic is written against. On Windows they come from the
// system; elsewhere we declare the few we use with the same names and layouts.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

// Fixed widths keep the layouts below byte-for-byte those of Windows: a DWORD is 32 bits, a WORD
// 16.
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int BOOL;
// On POSIX a handle holds a file descriptor cast through intptr_t, and Fd() casts it back.
typedef void* HANDLE;
typedef char CHAR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#ifndef MAX_PATH
// cFileName has this many bytes; FillFindData zeroes the record first and copies at most 259
// characters, so the name always ends in a zero.
#define MAX_PATH 260
#endif

// Its 64-bit tick count is read as (dwHighDateTime << 32) | dwLowDateTime.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// FileTimeToSystemTime fills wDayOfWeek with 0 for Sunday through 6 for Saturday.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
// 4 + 3 × 8 + 4 × 4 + 260 + 14 = 318 bytes, padded to 320 by the 4-byte alignment of DWORD.
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "find data layout");

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

// The POSIX ReadFile and WriteFile use only Offset and OffsetHigh, as one 64-bit file position,
// and refuse a null OVERLAPPED.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// A descriptor is never negative, so -1 never names an open file.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

// SetFilePointer reads 1 as the current position and any other value but this one as the end.
#define FILE_BEGIN 0u
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
#define REPLACEFILE_WRITE_THROUGH 0x00000001u
#define FILE_NAME_NORMALIZED 0x0u

// The POSIX code maps errno onto these; any errno it does not list becomes ERROR_GEN_FAILURE.
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_UNABLE_TO_REMOVE_REPLACED 1175u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

// The POSIX code sets only READONLY, DIRECTORY, ARCHIVE, DEVICE and REPARSE_POINT.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u

#endif

static_assert(sizeof(FILETIME) == 8, "FILETIME layout");

// A FILETIME counts 100 ns ticks from 1601-01-01.
constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// From 1601-01-01 to 1970-01-01, where Unix times start.
constexpr int64_t kUnixEpochSeconds = 11644473600;
