// Opening the files the plugin reads and writes: regular files only, never a
// pipe, a device or a socket, and never blocking in the open.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "platform/disk_path.h"
#include "platform/winapi.h"

// Which file a handle or a path leads to, whatever its name: the volume and
// the file's index on it.
struct FileId {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool known = false;
};

// False when either is unknown.
bool SameFile(const FileId& a, const FileId& b);
// What path leads to now, links followed; unknown when nothing is there.
FileId IdOfPath(const DiskPath& path);
// What an open handle leads to; unknown when the system cannot tell.
FileId IdOfHandle(HANDLE file);
// The information of an open regular file: what Windows calls a disk file
// that is neither a folder nor, when opened as such, a link. False for any
// other kind of file.
bool RegularFileInfo(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);

enum class OpenFor {
    // An existing file, shared with others who read, write or replace it. A
    // refusal that another change's moment explains (platform/staging.h) is
    // tried again for up to about 2 s, and while another change waits to put
    // a new file in its place, the open steps aside for as long.
    Read,
    Write,          // emptied, or created; never a read-only file, nor through a link at the name itself
    // The two for a file that is synced once complete (its data may go to disk as written):
    CreateNew,      // created, where nothing has the name yet
    CreatePrivate,  // created as CreateNew, and no one else may open it
};

struct OpenedFile {
    FILE* stream = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;  // the stream's own, valid while the stream is open
    FileId id;
};

// Opens a stream on the regular file at path. A file that is notThis is
// refused before anything is written. False with the system's last error,
// ERROR_ACCESS_DENIED when the file is not one to open this way.
bool OpenFile(const DiskPath& path, OpenFor how, OpenedFile* out, const FileId* notThis = nullptr);

// OpenFile with a mode: "rb" (Read), "wb" (Write) or "wbx" (CreateNew).
FILE* OpenStream(const DiskPath& path, const char* mode);

// A file for data that do not fit in memory, created at the free name path:
// no one else may open it, and it is gone once closed or its process ends
// (on POSIX it loses the name at once). INVALID_HANDLE_VALUE on failure.
HANDLE CreateScratchFile(const DiskPath& path);
// Whole writes and reads at an offset; safe from several threads at once.
bool WriteAt(HANDLE file, uint64_t at, const void* data, size_t size);
bool ReadAt(HANDLE file, uint64_t at, void* data, size_t size);
// Gives back the disk space of a file's contents.
bool EmptyFile(HANDLE file);
