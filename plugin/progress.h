// Progress callbacks per operation: an extraction reports to the callbacks
// set on its handle, a pack or a delete to those its thread set with the
// handle -1. Each export that runs an operation makes a ProgressScope, and
// everything below it reports through ReportProgress on that thread; outside
// a scope the thread's own callbacks serve.
#pragma once

#include <stdint.h>

#include <string>

#include "archive/entry.h"
#include "platform/disk_path.h"
#include "plugin/wcxhead.h"

struct Callbacks {
    tProcessDataProc narrow = nullptr;
    tProcessDataProcW wide = nullptr;
    tChangeVolProc changeVolume = nullptr;  // kept, never called: an archive is one volume
    tChangeVolProcW changeVolumeW = nullptr;
    bool Any() const { return narrow || wide; }
};

// The callbacks the calling thread set with the handle -1 (or none).
Callbacks& ThreadCallbacks();

// For as long as it lives, the operation on this thread reports to callbacks,
// preferring the wide one when it was started through a wide function and the
// narrow one otherwise; with only one kind set, that one is called.
class ProgressScope {
public:
    ProgressScope(const Callbacks& callbacks, bool wide);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    const Callbacks* previous_;
    bool previousWide_;
};

// Reports progress for one entry with its own name; false when the user
// cancelled.
bool ReportProgress(const DirEntry* entry, uint32_t size);
// The same with a file's name on disk.
bool ReportDiskName(const DiskPath& name, uint32_t size);
