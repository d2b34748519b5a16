// The disk as the plugin uses it, in our own words: opening regular files and
// streams on them, reading and writing at offsets, times, syncs, the lock that
// keeps changes of one archive apart, names probed, moved and removed. Written
// directly for each system (disk_posix.cpp, disk_win.cpp); what they share is
// in disk.cpp. Every call that fails records why (LastDiskError).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>

#include "platform/disk_path.h"
#include "platform/stored_time.h"

// Why the calling thread's last failed disk call failed.
enum class DiskError {
    None,
    NotFound,  // nothing at the name, or a folder on its way missing
    Exists,    // something has the name already
    Locked,    // another holds the lock asked for
    Busy,      // another holds the file in a way that excludes this use, or the caller gave up waiting
    Denied,    // not permitted, read-only, or not a file to open this way
    Full,      // no room left on the disk or in the quota
    Other,
};
DiskError LastDiskError();
void SetLastDiskError(DiskError error);

// An open file: a descriptor on POSIX, the system's handle on Windows.
struct DiskFile {
    intptr_t raw = -1;
    bool valid() const { return raw != -1; }
};

// Which file a name or an open file leads to, whatever its name.
struct FileId {
    uint64_t volume = 0, index = 0;
    bool known = false;
};
// False when either is unknown.
bool SameFile(const FileId& a, const FileId& b);

// Attribute bits as Windows counts them and archives store them; elsewhere
// made from the file's kind and mode.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrFolder = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrCompressed = 0x800;

// What a probe or an open file tells. Times are UTC ticks (stored_time.h);
// where the system keeps no creation time it is the last write's.
struct FileInfo {
    uint32_t attributes = 0;
    uint64_t creation = 0, lastAccess = 0, lastWrite = 0;
    uint64_t size = 0;  // 0 for a folder
    uint32_t links = 0;
    bool regular = false;  // a regular file: no folder, link, device, pipe or socket
    FileId id;
};

// What is at the name itself, links followed: one name, never a pattern.
// False with NotFound when nothing is there. The id is left unknown where
// telling it would mean opening the file (on Windows).
bool ProbeName(const DiskPath& path, FileInfo* out);
// Whether anything has the name, a link that leads nowhere included.
bool NameInUse(const DiskPath& path);
// Which file the name leads to now, links followed; unknown when nothing is.
FileId IdOfPath(const DiskPath& path);

enum class OpenFor {
    // An existing file, shared with others who read, write or replace it. A
    // refusal that another change's moment explains (platform/staging.h) is
    // tried again for up to about 2 s, and while another change waits to put
    // a new file in its place, the open steps aside for as long.
    Read,
    Write,          // emptied, or created; never a read-only file, nor through a link at the name itself
    // The two for a file that is synced once complete (its data may go to disk as written):
    CreateNew,      // created, where nothing has the name yet
    CreatePrivate,  // created as CreateNew, readable and writable by its owner alone
    // An existing file written in place, shared with its readers: never
    // emptied, never a read-only file, nor through a link at the name. Its
    // data may go to disk as written.
    Change,
};

struct OpenedFile {
    FILE* stream = nullptr;
    DiskFile file;  // the stream's own, valid while the stream is open
    FileId id;
};

// Opens a buffered stream on the regular file at path, never blocking in the
// open (not even on a FIFO or a device, which are refused). A file that is
// notThis is refused before anything is written. False with the reason;
// Denied when the file is not one to open this way.
bool OpenFile(const DiskPath& path, OpenFor how, OpenedFile* out, const FileId* notThis = nullptr);
// OpenFile with a mode: "rb" (Read), "wb" (Write) or "wbx" (CreateNew).
FILE* OpenStream(const DiskPath& path, const char* mode);

// A buffered stream on an open file, which it then owns: closing the stream
// closes the file. Modes "rb", "wb", and "wbs" for a file that is synced once
// complete: where the system can, its data then start going to disk while it
// is written. On failure the file is closed and no stream returned.
FILE* StreamOnFile(DiskFile file, const char* mode);
// Flushes the stream and puts the data of file, the one it was made on, on disk.
bool SyncStream(FILE* stream, DiskFile file);
bool CloseFile(DiskFile file);

// What an open file is; false when the system cannot tell.
bool InfoOfFile(DiskFile file, FileInfo* out);
FileId IdOfFile(DiskFile file);

// Whole reads and writes at an offset, leaving the file's position alone;
// safe from several threads at once.
bool ReadAt(DiskFile file, uint64_t at, void* data, size_t size);
bool WriteAt(DiskFile file, uint64_t at, const void* data, size_t size);
// Cuts the file, or grows it with zeros, to size bytes.
bool Truncate(DiskFile file, uint64_t size);
// Sets the times given (UTC ticks; null leaves one as it is). Where the
// system keeps no settable creation time, that one is left.
bool SetTimes(DiskFile file, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite);
// The same for the folder at path, never through a link at the name.
bool SetFolderTimes(const DiskPath& path, const uint64_t* creation, const uint64_t* lastAccess,
                    const uint64_t* lastWrite);

// The lock that keeps changes of one file apart, held until the file is
// closed. It lies beyond any data and never hinders reading or writing. A
// file system without locks grants it. TryLockForChange fails with Locked
// while another holds it; LockForChange waits, asking keepWaiting about every
// 50 ms whether to go on, and fails with Busy when it said no.
bool TryLockForChange(DiskFile file);
bool LockForChange(DiskFile file, const std::function<bool()>& keepWaiting);

// Moves a file to a name that must be free: never replaces anything.
bool MoveNoReplace(const DiskPath& from, const DiskPath& to);
// Removes the file at path: never a folder, nor a read-only file.
bool RemoveFile(const DiskPath& path);
// The path of the open file itself, whatever links led to it.
bool FinalPath(DiskFile file, DiskPath* out);

// Waits the given milliseconds.
void PauseMilliseconds(unsigned milliseconds);
