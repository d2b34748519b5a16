// The Windows services the logic calls, by their Windows names, and the few
// stream functions of our own that sit beside them. On Windows the services
// are the system's own; elsewhere platform/winapi_posix.cpp provides them with
// the Windows behaviours the callers rely on.
#pragma once

#include <stdio.h>

#include "platform/wintypes.h"

#if !defined(_WIN32)
DWORD GetLastError();
void SetLastError(DWORD error);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// Never blocks in the open itself, not even on a FIFO or a device; reads and
// writes on the handle block as usual. Access 0 opens for queries only.
// FILE_FLAG_OPEN_REPARSE_POINT refuses a symbolic link at the last component
// instead of following it. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS. A file created with share mode 0 (nobody else
// may open it) is readable and writable by its owner only; other new files
// get 0666 less the umask. A file created with FILE_FLAG_DELETE_ON_CLOSE
// (CREATE_NEW, for writing) has no name where the file system allows it, and
// elsewhere loses its name at once; it is gone when its last handle is
// closed.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// The volume is the device, the file index the inode; what is neither a
// regular file nor a folder carries FILE_ATTRIBUTE_DEVICE.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// Read and write at the offset the OVERLAPPED gives (which must be there),
// without moving the handle's position, and never asynchronously; a short
// read only at the end.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* at);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* at);
DWORD SetFilePointer(HANDLE file, long distance, long* distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
// Whole-file advisory locks, one per open file description: they exclude each
// other whatever the range, and never hinder reading or writing.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lowBytes, DWORD highBytes, OVERLAPPED* at);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lowBytes, DWORD highBytes, OVERLAPPED* at);
// The path of the open file itself, whatever links led to it.
DWORD GetFinalPathNameByHandleA(HANDLE file, char* path, DWORD size, DWORD flags);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL CloseHandle(HANDLE handle);
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE find);
DWORD GetFileAttributesA(const char* path);
BOOL SetFileAttributesA(const char* path, DWORD attributes);
BOOL DeleteFileA(const char* path);
// Never replaces an existing file.
BOOL MoveFileA(const char* from, const char* to);
// Puts replacement in replaced's place in one step, on disk when it returns.
// The replacement takes the replaced file's mode and, where permitted, its
// owner and group (its group's access only with its group). When replaced is
// a symbolic link, the file it points to is replaced and the link stays. No
// backup file.
BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD flags, void* exclude,
                  void* reserved);
void Sleep(DWORD milliseconds);
#endif

// A buffered binary stream on an open handle, which it then owns: closing the
// stream closes the handle. Modes "rb", "wb", and "wbs" for a file that is
// synced once complete: where the system can, its data then start going to
// disk while it is written, so that the sync finds little left. On failure
// the handle is closed and none is returned.
FILE* StreamFromHandle(HANDLE file, const char* mode);

// Flushes a stream's buffers and asks the system to put the data of file, the
// handle the stream was made on, on disk. False when either fails.
bool SyncStream(FILE* stream, HANDLE file);
