// Changing an archive in place: the new entries' data and the new directory
// are written past the committed end, synced, and then directoryOffset and
// archiveEnd are written together, in one 16-byte write at offset 32: that
// write is the commit. Nothing below the committed end is ever written but
// those 16 bytes, so readers, before, during and after, find the old archive
// or the new one. A change rebuilds instead (modify/rebuild.h) where that
// keeps the file lean: see ChangeRules.
#pragma once

#include <stdint.h>

#include "modify/rebuild.h"

// When a change rebuilds the archive instead of appending to it.
struct ChangeRules {
    // Below this size a rebuild costs little and keeps data back to back.
    int64_t smallArchive = int64_t(16) << 20;
    // Dead space past one in this many bytes of the file is given back by a rebuild.
    uint64_t deadOneIn = 4;
};

// What a change knows before it writes: where the archive's committed end
// lies, if appending to it is safe, and the bytes of old data it keeps.
struct AppendPlan {
    bool append = false;
    int64_t end = 0;
};

// Whether the change of old, whose tree has been edited already, appends:
// the archive ends where its header says, its directory and every entry's
// data lie below that end, it is not small, its dead space would stay within
// a quarter of the file, and addedBound more bytes (data and directory
// records) keep it below 2 GiB.
AppendPlan PlanChange(const OldArchive& old, uint64_t addedBound, const ChangeRules& rules);

// An archive being changed by appending. Until committed, the archive is the
// old one; a failure or a cancel cuts off what was written past its end (a
// kill leaves it to the next change, which cuts it off first).
class AppendedChange {
public:
    AppendedChange() = default;
    AppendedChange(const AppendedChange&) = delete;
    AppendedChange& operator=(const AppendedChange&) = delete;
    ~AppendedChange();

    // Opens the archive old holds (locked) for writing in place, from
    // plan.end (what lies beyond is written over, and cut off at the
    // commit), and takes over old's tree: 0, or a nonzero code when it
    // cannot be written in place (a rebuild may still do).
    int Begin(OldArchive& old, const AppendPlan& plan);
    // Its stream stands at the end, where new data go.
    ArchiveHandle* handle() const { return handle_; }
    // Writes the directory of the handle's tree after the data, syncs, and
    // commits: 0, or E_EWRITE with the archive the old one (unless even the
    // old header could not be put back, after a commit whose sync failed).
    int Commit();

private:
    ArchiveHandle* handle_ = nullptr;
    DiskFile file_;
    int64_t end_ = 0;
    unsigned char oldCommit_[16] = {};  // the 16 bytes the commit replaces
    bool keepTail_ = false;  // the header may point past the old end: nothing is cut off
};
