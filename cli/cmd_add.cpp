// pak add: the names are built by pak from the disk (add_list.h), as a file
// manager builds them, and handed to PackFiles; what pak leaves out, and what
// did not land where it should, is named on stderr.
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cli/add_list.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/lookup.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"

namespace {

constexpr uint64_t kArchiveLimit = uint64_t(1) << 31;  // archive positions are signed 32-bit
constexpr int kAttempts = 3;                           // PackFiles calls while sources vanish

std::string AbsolutePath(const std::string& path) {
    return os::IsAbsolute(path) ? path : JoinPath(os::CurrentDir(), path);
}

// The components of a PATH argument, "." dropped; false when it is unsafe.
bool SourceParts(const std::string& path, std::vector<std::string>* parts) {
    std::string kept;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        std::string part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        kept += (kept.empty() ? "" : "\\") + part;
    }
    if (os::IsAbsolute(path)) return false;
    parts->clear();
    return kept.empty() || !SplitSafe(kept, parts);
}

size_t FoldersAt(const Listing& listing, const std::string& key) {
    size_t n = 0;
    for (const Entry& e : listing.entries) n += e.IsDir() && MatchKey(e.path) == key;
    return n;
}

// The plugin finds the --into folder by its stored name, which the listed
// one may not be: then it puts the files nowhere, or in a new folder.
bool IntoReceived(const Listing& before, const Listing& after, const std::string& subPath, const AddList& list) {
    if (FoldersAt(after, MatchKey(subPath)) > FoldersAt(before, MatchKey(subPath))) {
        Message("--into " + subPath + ": the files went into a new folder of that name, not the listed one "
                "(its stored name differs)");
        return false;
    }
    std::unordered_set<std::string> keys;
    for (const Entry& e : after.entries) keys.insert(MatchKey(e.path));
    for (const AddList::Item& item : list.items())
        if (keys.count(MatchKey(subPath + "\\" + item.name))) return true;
    Message("--into " + subPath + ": the folder did not receive the files (its stored name may differ from the "
            "listed one)");
    return false;
}

// Every name sent that the plugin lists as it is must be in the listing after
// the call; one that is not was lost, for example to another program that
// changed the archive at the same time.
bool AllArrived(const std::string& archive, const Listing& after, const AddList& list) {
    std::unordered_set<std::string> keys;
    for (const Entry& e : after.entries) keys.insert(MatchKey(e.path));
    std::string missing;
    size_t count = 0;
    for (const AddList::Item& item : list.items()) {
        if (!ReportedAsIs(item.name) || after.limit.Reached(item.name) || keys.count(MatchKey(item.name))) continue;
        if (++count <= 5) missing += (count > 1 ? ", " : "") + item.name;
    }
    if (count == 0) return true;
    Message(archive + ": " + std::to_string(count) + (count == 1 ? " name added is" : " names added are") +
            " not in the archive afterwards (did another program change it meanwhile?): " + missing +
            (count > 5 ? ", ..." : ""));
    return false;
}

// Each source file as it is after the call, in the list's order (none for a
// folder, or a file whose version pak did not have before), looked up on a
// thread of its own while the archive is read back, where one starts.
class VersionsAfter {
public:
    explicit VersionsAfter(const AddList& list) : list_(list), now_(list.items().size()) {
        try {
            looker_ = std::thread([this] {
                os::KeepSignalsFromThisThread();
                Look();
            });
        } catch (...) {
            // No thread to be had (nor its memory): the same work here.
            Look();
        }
    }
    ~VersionsAfter() { Wait(); }
    VersionsAfter(const VersionsAfter&) = delete;
    VersionsAfter& operator=(const VersionsAfter&) = delete;

    const std::vector<os::Version>& Get() {
        Wait();
        return now_;
    }

private:
    void Look() {
        const auto& items = list_.items();
        for (size_t i = 0; i < items.size(); ++i)
            if (!items[i].folder && items[i].before.exists) now_[i] = os::VersionOf(items[i].disk);
    }
    void Wait() {
        if (looker_.joinable()) looker_.join();
    }

    const AddList& list_;
    std::vector<os::Version> now_;
    std::thread looker_;
};

// Each source file that is not as it was before the call, or whose size in
// the listing after it is not the size it had: it changed while the plugin
// read it, and what is stored is what the plugin read (as tar says it).
// Named; false when there is one.
bool SourcesUnchanged(const Listing& after, const std::string& subPath, const AddList& list,
                      const std::vector<os::Version>& now) {
    std::unordered_map<std::string, uint32_t> stored;
    for (const Entry& e : after.entries)
        if (!e.IsDir()) stored[MatchKey(e.path)] = e.unpacked;
    bool all = true;
    const auto& items = list.items();
    for (size_t i = 0; i < items.size(); ++i) {
        const AddList::Item& item = items[i];
        const os::Version& was = item.before;
        if (item.folder || !was.exists) continue;
        std::string name = subPath.empty() ? item.name : subPath + "\\" + item.name;
        auto it = ReportedAsIs(name) && !after.limit.Reached(name) ? stored.find(MatchKey(name)) : stored.end();
        if ((!now[i].exists || now[i] == was) && (it == stored.end() || it->second == uint32_t(was.size))) continue;
        Warning(item.disk + ": changed while pak added it; stored as read");
        all = false;
    }
    return all;
}

// What a PackFiles call came to beyond its result.
struct CallEnd {
    std::string current;        // the name the plugin worked on last
    bool stillWaiting = false;  // for another program's change
};

// PackFiles with the names of list; a source that vanished or cannot be read
// makes it fail as a whole, so pak names it and calls again without it.
// subPath is the --into folder as listed, sent as the plugin is to get it;
// *replaced gets the match keys of the files sent.
int PackAll(const Plugin& plugin, const std::string& archive, const std::string& shown, const std::string& subPath,
            const std::string& sent, const std::string& src, const Listing& listing, AddList& list,
            std::unordered_set<std::string>* replaced, ChangeWatch& watch, CallEnd* end) {
    int r = E_EOPEN;
    for (int attempt = 0; attempt < kAttempts && r == E_EOPEN && !list.items().empty(); ++attempt) {
        if (attempt && !list.DropUnopenable()) break;
        replaced->clear();
        for (const AddList::Item& item : list.items())
            if (!item.folder) replaced->insert(MatchKey(subPath + "\\" + item.name));
        Progress progress(plugin, nullptr, FilesKept(listing, *replaced) + replaced->size(), list.bytes());
        for (const AddList::Item& item : list.items())
            if (!item.folder) progress.Expect(item.OwnName(), item.size);
        progress.WaitName(shown);
        r = hostlib::Pack(plugin, archive, sent.empty() ? nullptr : sent.c_str(), src, NameList(list.Names()),
                          PK_PACK_SAVE_PATHS, kStrings);
        watch.Called(progress);
        end->current = progress.current();
        end->stillWaiting = progress.stillWaiting();
    }
    if (r == E_EOPEN) list.DropUnopenable();  // names what is still in the way
    return r;
}

// What a failed PackFiles means, told as a limit or a cause where pak can.
void SayWhyNotAdded(int r, const std::string& shown, bool existed, uint64_t archiveSize, const AddList& list,
                    const std::string& state) {
    if (r == E_ECREATE && !existed && os::Probe(shown, false).kind != os::Kind::None)
        Message(shown + " was created by another program meanwhile; nothing added");
    else if (r == E_EWRITE && archiveSize + list.bytes() >= kArchiveLimit)
        Message(shown + ": adding " + std::to_string(list.bytes()) +
                " bytes would take the archive past 2 GiB, the most it can hold; " + state);
    else if (r == E_EOPEN)
        Message(shown + ": a source could not be opened; " + state);
    else
        Message(shown + ": adding failed: " + ResultText(r) + "; " + state);
}

}  // namespace

int CmdAdd(const Plugin& plugin, const Args& args) {
    const std::string& shown = args.positional[0];
    const std::string archive = AbsolutePath(shown);
    std::string src = AbsolutePath(args.Get("-C", "."));
    std::string into = args.Get("--into", "");
    if (os::Probe(src, true).kind != os::Kind::Dir) {
        Message(src + ": no such folder");
        return kExitFailed;
    }
    std::string problem = ArchivePathProblem(shown);
    if (problem.empty() && os::kSep != '\\' && src.find('\\') != std::string::npos)
        problem = src + ": the plugin reads \"\\\" in a path as a separator";
    if (!problem.empty()) {
        Message(problem);
        return kExitFailed;
    }
    os::Info before = os::Probe(archive, true);
    const bool exists = before.kind != os::Kind::None;
    if (!(plugin.GetPackerCaps() & (exists ? PK_CAPS_MODIFY : PK_CAPS_NEW))) {
        Message(std::string("the plugin cannot ") + (exists ? "modify archives" : "create archives"));
        return kExitFailed;
    }
    Listing listing;
    ChangeWatch watch(shown);
    if (exists && !ListOrSay(plugin, shown, &listing)) return kExitFailed;
    watch.Listed();
    if (listing.entries.empty() && !SpeaksHostConventions(plugin, nullptr)) return kExitFailed;
    std::string subPath, sentPath;  // as listed, and as the plugin is to get it
    if (!PluginPath(into).empty()) {  // "--into /" is the top
        EntryLookup::Found folder = EntryLookup(listing).Find(into);
        if (folder.entries.size() > 1) {
            Message("--into " + EntryLookup::Ambiguous(into, folder) + "; nothing added");
            return kExitFailed;
        }
        if (folder.entries.empty() || !folder.entries[0]->IsDir()) {
            Message(into + ": no such folder in " + shown);
            return kExitFailed;
        }
        subPath = PluginPath(folder.entries[0]->path);
        sentPath = folder.send;
    }

    if (src.back() != os::kSep) src += os::kSep;
    AddList list(archive, src, subPath, listing);
    for (size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& path = args.positional[i];
        std::vector<std::string> parts;
        if (!SourceParts(path, &parts)) {
            Message(path + ": must be a path inside " + src + " (see -C)");
            return kExitUsage;
        }
        if (!list.AddPath(parts)) {
            Message(JoinPath(src, path) + ": no such file or folder");
            return kExitFailed;
        }
    }
    const std::string state = exists ? shown + " is unchanged" : shown + " was not created";
    if (Interrupted()) {
        Message("cancelled; " + state);
        return kExitCancelled;
    }
    if (list.items().empty()) {
        if (list.skipped()) Message("nothing left to add; " + state);
        return list.skipped() ? kExitFailed : kExitOk;
    }

    std::unordered_set<std::string> replaced;
    CallEnd end;
    list.LookUpVersions();
    int r = PackAll(plugin, archive, shown, subPath, sentPath, src, listing, list, &replaced, watch, &end);
    if (r == E_EABORTED) {
        Message((end.stillWaiting ? "cancelled while waiting for another program to finish changing " + shown
                                  : "cancelled at " + end.current) +
                "; " + state);
        return kExitCancelled;
    }
    if (r != 0) {
        SayWhyNotAdded(r, shown, exists, before.size, list, state);
        return kExitFailed;
    }
    bool whole = list.skipped() == 0;
    VersionsAfter sourcesNow(list);
    Listing after;
    if (watch.ReadAfter(plugin, &after) == 0) {
        std::unordered_set<std::string> ours;
        for (const AddList::Item& item : list.items()) ours.insert(MatchKey(subPath + "\\" + item.name));
        whole &= NothingElseGone(
            shown, listing, after, [&](const Entry& e) { return !e.IsDir() && replaced.count(MatchKey(e.path)); },
            watch, [&](const Entry& e) { return ours.count(MatchKey(e.path)) != 0; });
        whole &= subPath.empty() ? AllArrived(shown, after, list) : IntoReceived(listing, after, subPath, list);
        whole &= SourcesUnchanged(after, subPath, list, sourcesNow.Get());
    }
    if (Interrupted()) Message(shown + ": completed before the cancel took effect; the files were added");
    return whole ? kExitOk : kExitFailed;
}
