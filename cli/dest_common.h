// What the two Destination implementations do alike, over their own Impl.
#pragma once

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A staging folder's name, ".pak-PID-SERIAL-STAMP": a run knows its own by
// it, and the next run what a killed one left.
inline std::string StageName(unsigned long pid, unsigned serial, unsigned long stamp) {
    return ".pak-" + std::to_string(pid) + "-" + std::to_string(serial) + "-" + std::to_string(stamp);
}

// The process id in a name of that form; 0 for any other name.
inline unsigned long StagePid(const std::string& name) {
    if (name.compare(0, 5, ".pak-") != 0) return 0;
    unsigned long pid = 0;
    const char* p = name.c_str() + 5;
    for (int field = 0; field < 3; ++field, ++p) {
        char* end;
        if (*p < '0' || *p > '9') return 0;
        unsigned long long n = strtoull(p, &end, 10);
        if (field == 0) pid = n <= 0x7fffffff ? (unsigned long)n : 0;
        if (*end != (field < 2 ? '-' : '\0')) return 0;
        p = end;
    }
    return pid;
}

// Keeps the folders of the chain that parts[0..count) share with it, closes
// the others and opens the rest below: entries come folder by folder, so
// most need no new open. Impl has chain (with .name) and OpenNext, CloseLast.
template <class Impl>
bool EnterFolders(Impl& d, const std::vector<std::string>& parts, size_t count, std::string* error) {
    size_t k = 0;
    while (k < count && k + 1 < d.chain.size() && d.chain[k + 1].name == parts[k]) ++k;
    while (d.chain.size() > k + 1) d.CloseLast();
    for (; k < count; ++k)
        if (!d.OpenNext(parts[k], error)) return false;
    return true;
}

// The staging folder for the folder entered: the one on its mount, or a new
// one made in the highest folder of the chain on that mount that lets pak
// write, so that one serves the most. Impl has chain and stages (each with
// .mount), MakeStage(level, &refused), FolderShown(level) and
// RefusalText(refused); the message names the folders that refused.
template <class Impl>
typename Impl::Stage* StageOnMount(Impl& d, std::string* error) {
    if (d.chain.empty()) return &d.stages.front();  // --test
    const auto& here = d.chain.back().mount;
    for (auto& s : d.stages)
        if (s.mount == here) return &s;
    std::string first;
    unsigned long refused = 0;
    for (size_t k = 0; k < d.chain.size(); ++k) {
        if (!(d.chain[k].mount == here)) continue;
        if (auto* s = d.MakeStage(k, &refused)) return s;
        if (first.empty()) first = d.FolderShown(k);
    }
    std::string last = d.FolderShown(d.chain.size() - 1);
    *error = "cannot create a staging folder in " + last + ": " +
             (refused ? d.RefusalText(refused) : "no private one could be made") +
             (first != last ? " (nor in " + first + ")" : "");
    return nullptr;
}

// Why a staged file must not replace what stands at its name, or none.
inline const char* KeepsItsPlace(bool folder, bool archive, bool placedBefore, bool readOnly) {
    return folder         ? "is a folder"
           : archive      ? "is the archive being read"
           : placedBefore ? "was written by an earlier entry"
           : readOnly     ? "is read-only"
                          : nullptr;
}

// The files a run has placed, shared by its Destinations on every thread;
// lock is held for the whole of a Place, from the look at what stands at the
// name to the record of what was put there.
template <class Identity>
struct PlacedFiles {
    std::mutex lock;
    std::set<Identity> files;
};

// The staging folders of this process, whichever Destination made them: no
// Destination takes another's for one a killed run left, nor enters one.
template <class Identity>
struct OwnStages {
    std::mutex lock;  // held while a stage is made, and while they are looked for
    std::set<Identity> ids;
    static OwnStages& Get() {
        static OwnStages stages;
        return stages;
    }
    bool Has(const Identity& id) {
        std::lock_guard<std::mutex> hold(lock);
        return ids.count(id) != 0;
    }
    // Removes a stage and forgets it in one step: between the two, a folder
    // another thread makes could get the freed identity and be taken for it.
    template <class Remove>
    void RemoveAndForget(const Identity& id, Remove remove) {
        std::lock_guard<std::mutex> hold(lock);
        remove();
        ids.erase(id);
    }
};
