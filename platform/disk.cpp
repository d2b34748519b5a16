// What the disk service does alike on every system: opening regular files
// and the patience of readers, the lock's wait, the thread's last error.
#include <string.h>

#include <chrono>

#include "platform/disk_system.h"
#include "platform/staging.h"

namespace {

thread_local DiskError lastError = DiskError::None;

bool Refuse(DiskFile file) {
    CloseFile(file);
    SetLastDiskError(DiskError::Denied);
    return false;
}

// How long a reader waits for another change's moment, and how often it looks.
constexpr auto kReaderPatience = std::chrono::seconds(2);
constexpr unsigned kReaderStep = 5;

// *described tells whether *info is the opened file's.
DiskFile OpenForReading(const DiskPath& path, FileInfo* info, bool* described) {
    auto until = std::chrono::steady_clock::now() + kReaderPatience;
    for (;;) {
        DiskFile file = OpenOnSystem(path, OpenFor::Read);
        bool patient = std::chrono::steady_clock::now() < until;
        if (file.valid()) {
            if (!(*described = InfoOfFile(file, info))) *info = FileInfo();
            if (!patient || !BeingReplaced(info->id)) return file;
            CloseFile(file);
            AwaitReplacement(info->id, [&] { return std::chrono::steady_clock::now() < until; });
        } else if (!patient || !RefusedForAMoment(path)) {
            return file;
        } else {
            PauseMilliseconds(kReaderStep);
        }
    }
}

// How often a change that waits for the lock looks, and how many looks go
// between two questions whether to go on (about every 50 ms): often enough
// that a change which lets go of the file before replacing it, on a system
// that replaces no file still open, soon has it to itself.
constexpr unsigned kLockStep = 5;
constexpr int kLooksPerQuestion = 10;

}  // namespace

DiskError LastDiskError() { return lastError; }

void SetLastDiskError(DiskError error) { lastError = error; }

bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

FileId IdOfFile(DiskFile file) {
    FileInfo info;
    return InfoOfFile(file, &info) ? info.id : FileId();
}

bool OpenFile(const DiskPath& path, OpenFor how, OpenedFile* out, const FileId* notThis) {
    *out = OpenedFile();
    FileInfo info;
    bool described = false;  // a reader's file is looked at as it is opened
    DiskFile file = how == OpenFor::Read ? OpenForReading(path, &info, &described) : OpenOnSystem(path, how);
    if (!file.valid()) return false;
    if (how != OpenFor::Read) described = InfoOfFile(file, &info);
    if (!described || !info.regular) return Refuse(file);
    if (how != OpenFor::Read) {
        // Made read-only since it was looked at, or on a system where the
        // name showed nothing.
        if (info.attributes & kAttrReadOnly) return Refuse(file);
        if (notThis && SameFile(info.id, *notThis)) return Refuse(file);
        // An empty file is left alone: emptying one again costs a file
        // system that flushes what is written after a truncation.
        if (how == OpenFor::Write && info.size != 0 && !Truncate(file, 0)) {
            DiskError error = LastDiskError();
            CloseFile(file);
            SetLastDiskError(error);
            return false;
        }
    }
    FILE* stream = StreamOnFile(file, how == OpenFor::Read ? "rb" : how == OpenFor::Write ? "wb" : "wbs");
    if (!stream) return false;
    out->stream = stream;
    out->file = file;
    out->id = info.id;
    return true;
}

FILE* OpenStream(const DiskPath& path, const char* mode) {
    OpenFor how = mode[0] == 'r' ? OpenFor::Read : strchr(mode, 'x') ? OpenFor::CreateNew : OpenFor::Write;
    OpenedFile file;
    return OpenFile(path, how, &file) ? file.stream : nullptr;
}

bool LockForChange(DiskFile file, const std::function<bool()>& keepWaiting) {
    for (int look = 0;; ++look) {
        if (TryLockForChange(file)) return true;
        if (LastDiskError() != DiskError::Locked) return false;
        if (look % kLooksPerQuestion == 0 && !keepWaiting()) {
            SetLastDiskError(DiskError::Busy);
            return false;
        }
        PauseMilliseconds(kLockStep);
    }
}
