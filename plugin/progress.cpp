#include "plugin/progress.h"

#include <string.h>

namespace {

thread_local Callbacks threadCallbacks;
thread_local const Callbacks* active = nullptr;
thread_local bool activeWide = false;

// Calls the preferred callback with the name in its form; a name is made
// only for the one called. The strings live through the call.
template <class Narrow, class Wide>
bool Report(Narrow narrowName, Wide wideName, uint32_t size) {
    // Outside any scope the thread's own callbacks serve, as for a pack.
    const Callbacks& c = active ? *active : threadCallbacks;
    if (!c.Any()) return true;
    if (c.wide && (activeWide || !c.narrow)) {
        WideText name = wideName();
        return c.wide(reinterpret_cast<WCHAR*>(&name[0]), int(size)) != 0;
    }
    std::string name = narrowName();
    return c.narrow(&name[0], int(size)) != 0;
}

}  // namespace

Callbacks& ThreadCallbacks() { return threadCallbacks; }

ProgressScope::ProgressScope(const Callbacks& callbacks, bool wide) : previous_(active), previousWide_(activeWide) {
    active = &callbacks;
    activeWide = wide;
}

ProgressScope::~ProgressScope() {
    active = previous_;
    activeWide = previousWide_;
}

bool ReportProgress(const DirEntry* entry, uint32_t size) {
    const char* name = entry->name ? entry->name : "";
    return Report([&] { return std::string(name); }, [&] { return WideFromArchiveName(name, strlen(name)); }, size);
}

bool ReportDiskName(const DiskPath& name, uint32_t size) {
    return Report([&] { return NarrowFromDisk(name); }, [&] { return WideFromDisk(name); }, size);
}
