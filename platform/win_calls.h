// The system calls with which the Windows disk service changes what is on
// disk, called through one table that holds the real calls: writes, syncs,
// renames, marks for deletion, ends of file and basic information (all
// through SetFileInformationByHandle), times, moves, removals, attributes and
// who may use a file. A test build puts failing calls in the table to fail
// the very code users run; the product never changes it. Writes the C
// runtime makes for a stream are its own and out of reach here.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

struct WinWriteCalls {
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
    BOOL(WINAPI* setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
    BOOL(WINAPI* setFileTime)(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                              const FILETIME* lastWrite);
    BOOL(WINAPI* moveFile)(LPCWSTR from, LPCWSTR to);
    BOOL(WINAPI* deleteFile)(LPCWSTR path);
    BOOL(WINAPI* setFileAttributes)(LPCWSTR path, DWORD attributes);
    BOOL(WINAPI* setKernelObjectSecurity)(HANDLE object, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
};

extern WinWriteCalls winWriteCalls;
#endif
