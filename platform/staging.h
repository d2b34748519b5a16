// Files a change writes beside the path they are to take. Until complete
// they have no name anyone could open, where the system allows it: on Linux
// a file without a name in the path's folder, on Windows one marked for
// deletion while open, so that a killed change leaves nothing. Each is put
// at its path in one step that never leaves the path naming nothing.
//
// Where the system cannot (a file system without unnamed files, a mark the
// system refused, a kill in the moment between naming and the last step),
// a file stays under the path followed by a run of "_". The next change of
// that path removes what it can prove a killed change left there: that
// naming, a regular file of one name, the same owner, contents the caller
// recognises as its own unfinished work, and no live process holding it
// (the writer holds a lock on it all its life: on POSIX an open file
// description lock taken before the file has a name, on Windows an open
// that shares nothing). When in doubt the file stays.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>

#include "platform/disk.h"

// path followed by the shortest run of "_" (at least one) for which take
// answers 1; 0 goes on to the next, -1 gives up. False when no longer name
// fits kDiskPathLimit or take gave up.
bool NameBeside(const DiskPath& path, DiskPath* out, const std::function<int(const DiskPath&)>& take);

class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { Discard(); }

    // Makes the file in the folder of finalPath, with a buffered stream on
    // it in *stream, whose data may go to disk as written; the caller closes
    // the stream before the file is placed. A private file is its owner's
    // alone until it takes a replaced file's place; another is made as any
    // new file is. False with the reason recorded (LastDiskError).
    bool Create(const DiskPath& finalPath, bool isPrivate, FILE** stream);
    // Ours, open until the file is placed, kept or discarded: for its sync.
    DiskFile file() const { return own_; }
    const FileId& id() const { return id_; }
    // Its name while it has one, else empty.
    const DiskPath& name() const { return name_; }

    // Puts the finished file at finalPath in one step, in place of the file
    // there, which the caller holds open as old. First it takes over what the
    // system's own replacement keeps: on Windows old's DACL, attributes
    // (read-only, hidden, system, archive) and creation time; elsewhere its
    // mode and, where permitted, owner and group. release closes the
    // caller's handles of old, for a system that replaces no file still
    // open; it is called at most once. False with the reason recorded: the
    // file is then still there, for Discard or Keep.
    bool Replace(const DiskPath& finalPath, DiskFile old, const std::function<void()>& release);
    // Puts the finished file at finalPath, where nothing may stand: false
    // with Exists when something does.
    bool Place(const DiskPath& finalPath);

    // Removes the file, unless it has been put in its place or kept.
    void Discard();
    // Leaves the file under its name, closed: false when it has none (and
    // so is gone).
    bool Keep();

private:
    bool NameIt();  // POSIX: a name for a file that has none
    bool Placed();
    void Close();

    DiskFile own_;
    FileId id_;
    DiskPath near_;  // the path whose name the file's takes
    DiskPath name_;
    [[maybe_unused]] bool marked_ = false;  // Windows: to be deleted when closed
};

// Removes beside finalPath what a killed change provably left (see above);
// ours(file, size) tells whether the contents are a change's unfinished work.
void RemoveLeftovers(const DiskPath& finalPath, bool (*ours)(DiskFile file, uint64_t size));

// On a system that replaces no file still open (Windows without the rename
// that allows it), a change that puts a new file in another's place lets go
// of that file first, and others who would use it step aside meanwhile:
// whether the file id is being replaced now (elsewhere never).
bool BeingReplaced(const FileId& id);
// Waits until the replacement of the file id is over, asking keepWaiting
// between looks (about every 50 ms) whether to go on: false when it said no.
bool AwaitReplacement(const FileId& id, const std::function<bool()>& keepWaiting);
// Whether the last failure to open path is another change's moment: a
// sharing violation, a file that is to be deleted once closed, or, on
// Windows, the path naming nothing while a change's file stands beside it.
bool RefusedForAMoment(const DiskPath& path);
