// pak delete: the names are looked up in the listing and handed to
// DeleteFiles as a file manager hands them; the listing after the call tells
// whether each removed what it named.
#include <unordered_map>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/lookup.h"
#include "cli/path_rules.h"
#include "cli/text.h"

namespace {

// What one NAME is to remove: the entry found, and for a folder all below it.
struct Target {
    std::string name, path;
    bool folder;
};

// The targets by path, so that what covers an entry is found by walking up its
// path, not by trying every target: deleting many names stays linear.
class Targets {
public:
    explicit Targets(const std::vector<Target>& targets) : targets_(targets) {
        for (const Target& t : targets) folder_[t.path] = folder_[t.path] || t.folder;
    }
    // Calls seen(path) for each target path that covers e: its own, and every
    // folder above it.
    template <class Seen>
    void Covering(const Entry& e, Seen seen) const {
        std::string p = PluginPath(e.path);
        if (folder_.count(p)) seen(p);
        for (size_t cut = p.rfind('\\'); cut != std::string::npos && cut > 0; cut = p.rfind('\\', cut - 1)) {
            auto it = folder_.find(p.substr(0, cut));
            if (it != folder_.end() && it->second) seen(it->first);
        }
    }
    bool Covers(const Entry& e) const {
        bool any = false;
        Covering(e, [&](const std::string&) { any = true; });
        return any;
    }
    // How many entries of the listing each target path covers.
    std::unordered_map<std::string, size_t> Count(const Listing& listing) const {
        std::unordered_map<std::string, size_t> n;
        for (const Entry& e : listing.entries) Covering(e, [&](const std::string& path) { ++n[path]; });
        return n;
    }
    const std::vector<Target>& all() const { return targets_; }

private:
    const std::vector<Target>& targets_;
    std::unordered_map<std::string, bool> folder_;  // path -> named as a folder
};

// The plugin looks names up as stored; a listed name may differ (cut short,
// or with characters the plugin does not show as they are), and a name it
// reads otherwise than meant may take other entries with it.
bool EachRemoved(const Plugin& plugin, const std::string& archive, const Listing& before, const Targets& targets,
                 ChangeWatch& watch) {
    Listing after;
    if (watch.ReadAfter(plugin, &after) != 0) return true;  // nothing to tell by
    bool all = NothingElseGone(
        archive, before, after, [&](const Entry& e) { return targets.Covers(e); }, watch,
        [](const Entry&) { return false; });
    auto was = targets.Count(before), left = targets.Count(after);
    for (const Target& t : targets.all()) {
        size_t remain = left[t.path];
        if (remain == 0) continue;
        all = false;
        Message(remain >= was[t.path]
                    ? t.name + ": removed nothing (its stored name may differ from the listed one; give it as "
                               "stored: a device name such as CON is listed as _CON, a:b as a_b)"
                    : t.name + ": " + std::to_string(remain) + " of the entries listed there remain (their "
                                                              "stored names differ from the listed ones)");
    }
    return all;
}

}  // namespace

int CmdDelete(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    if (!(plugin.GetPackerCaps() & PK_CAPS_DELETE)) {
        Message("the plugin cannot delete from archives");
        return kExitFailed;
    }
    Listing listing;
    ChangeWatch watch(archive);
    if (!ListOrSay(plugin, archive, &listing)) return kExitFailed;
    watch.Listed();
    EntryLookup lookup(listing);

    std::vector<std::string> names;
    std::vector<Target> targets;
    std::unordered_set<std::string> gone;
    size_t unmatched = 0, ambiguous = 0;
    for (size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& name = args.positional[i];
        EntryLookup::Found found = lookup.Find(name);
        if (found.entries.empty()) {
            Warning(name + ": no such entry in " + archive);
            ++unmatched;
            continue;
        }
        if (!found.Unique()) {
            Message(EntryLookup::Ambiguous(name, found));
            ++ambiguous;
            continue;
        }
        const Entry* e = found.entries[0];
        Target t = {name, PluginPath(e->path), e->IsDir()};
        // A folder goes the way a file manager sends it: with everything in it.
        names.push_back(t.folder ? found.send + "\\*.*" : found.send);
        gone.insert(MatchKey(t.path));
        targets.push_back(t);
    }
    if (ambiguous) {
        Message("nothing deleted; " + archive + " is unchanged");
        return kExitFailed;
    }
    if (names.empty()) {
        Message("nothing to delete; " + archive + " is unchanged");
        return kExitFailed;
    }
    if (Interrupted()) {
        Message("cancelled; " + archive + " is unchanged");
        return kExitCancelled;
    }
    Progress progress(plugin, nullptr, FilesKept(listing, gone), 0);
    progress.WaitName(archive);
    int r = hostlib::Delete(plugin, archive, NameList(names), kStrings);
    progress.Hide();
    watch.Called(progress);
    if (r == E_EABORTED) {
        Message((progress.stillWaiting() ? "cancelled while waiting for another program to finish changing " +
                                               archive + "; "
                                         : std::string("cancelled; ")) +
                archive + " is unchanged");
        return kExitCancelled;
    }
    if (r != 0) {
        Message(archive + ": deleting failed: " + ResultText(r) + "; " + archive + " is unchanged");
        return kExitFailed;
    }
    bool removed = EachRemoved(plugin, archive, listing, Targets(targets), watch);
    if (Interrupted()) Message(archive + ": completed before the cancel took effect; the entries were deleted");
    return unmatched || !removed ? kExitFailed : kExitOk;
}
