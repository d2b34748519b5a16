/*
 * Indexes every entry under its plugin-form path and under its case-folded key. Each key keeps all
 * of its indices, so a name that stands for several entries is reported instead of one of them
 * being picked. Find tries an exact match on the shown form first, and the folded match only when
 * that finds nothing.
 */
#include "cli/lookup.h"

#include "cli/path_rules.h"

EntryLookup::EntryLookup(const Listing& listing) : listing_(listing) {
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        exact_[PluginPath(listing.entries[i].path)].push_back(i);
        folded_[MatchKey(listing.entries[i].path)].push_back(i);
    }
}

EntryLookup::Found EntryLookup::Find(const std::string& name) const {
    Found found;
    std::string path = PluginPath(name);
    if (path.empty()) return found;
    // A listed path shows as itself: where NAME does not, it is a stored
    // name, and no listed path is NAME itself.
    std::string shown = ShownPath(path);
    auto take = [&](const std::unordered_map<std::string, std::vector<size_t>>& index, const std::string& key) {
        auto it = index.find(key);
        if (it != index.end())
            for (size_t i : it->second) found.entries.push_back(&listing_.entries[i]);
    };
    // All entries under the key are taken, so found.entries holds more than one when several
    // listed paths are alike.
    take(exact_, shown);
    found.exact = !found.entries.empty();
    if (!found.exact) take(folded_, MatchKey(shown));
    // The plugin gets NAME as given when its shown form differs (a stored name) or when nothing
    // matched. Otherwise it gets the first match's own listed path, so a case-folded hit sends the
    // entry's real case.
    found.send = shown != path || found.entries.empty() ? path : PluginPath(found.entries[0]->path);
    return found;
}

std::string EntryLookup::Ambiguous(const std::string& name, const Found& found) {
    std::string list;
    for (const Entry* e : found.entries) list += (list.empty() ? "" : ", ") + e->path;
    return name + " stands for " + std::to_string(found.entries.size()) + " entries, listed as " + list +
           " (the plugin lists some stored names otherwise: CON as _CON, a:b as a_b)";
}
