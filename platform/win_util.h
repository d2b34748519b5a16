// What the Windows disk service's files share: handles as our files, the
// form in which paths reach the wide services, the system's error as ours.
#pragma once

#if defined(_WIN32)
#include "platform/disk.h"
#include "platform/win_calls.h"

inline HANDLE WinHandle(DiskFile file) { return reinterpret_cast<HANDLE>(file.raw); }
inline DiskFile FileOfHandle(HANDLE handle) { return DiskFile{reinterpret_cast<intptr_t>(handle)}; }

// The form in which a path reaches the wide services: beyond MAX_PATH made
// absolute and normal, with the "\\?\" prefix.
DiskPath DiskServicePath(const DiskPath& path);
// CreateFileW on a disk path in that form.
HANDLE CreateOnWindows(const DiskPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags);
// Whether a find sees the name (it sees files that are to be deleted once
// closed, which an open does not).
bool FoundByFind(const DiskPath& path);
// Records the system's last error as the thread's last disk error.
void KeepSystemError();
#endif
