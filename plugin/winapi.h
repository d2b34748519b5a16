// The Windows services the logic calls, by their Windows names, and the one
// function through which it opens file streams. On Windows the services are
// the system's own; elsewhere plugin/winapi_posix.cpp provides them.
#pragma once

#include <stdio.h>

#include "plugin/wintypes.h"

#if !defined(_WIN32)
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL CloseHandle(HANDLE handle);
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE find);
DWORD GetFileAttributesA(const char* path);
BOOL SetFileAttributesA(const char* path, DWORD attributes);
BOOL DeleteFileA(const char* path);
BOOL MoveFileA(const char* from, const char* to);
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
#endif

// Opens a buffered binary stream. Modes: "rb", "wb", and "wbx", which creates
// the file only if nothing has that name yet (errno EEXIST when it has). As on
// Windows, a read-only file is not opened for writing.
FILE* OpenStream(const char* path, const char* mode);

// Flushes a stream's buffers and asks the system to put its data on disk.
// False when either fails.
bool SyncStream(FILE* stream);

// Test hook: when set to n > 0, the nth write-side disk operation from now on
// fails (each 4 KiB of a write of a stream opened for writing, a sync, a
// move). 0 turns it off.
// Only the POSIX layer honours it; writes then go through a counting wrapper.
void SetWriteFaultCountdown(long n);
// Write-side disk operations counted since the countdown was last set.
long WriteOperationsCounted();
