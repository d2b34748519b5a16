/*
 * Turns user-given names into the plugin's form and indexes a listing, so that entries can be
 * found by exact path or ignoring case. FilesKept counts the files that survive a removal.
 * ListingIndex holds a reference to the listing, which must outlive it.
 */
#include "cli/listing.h"

#include "cli/path_rules.h"

std::string PluginPath(const std::string& name) {
    std::string path = name;
    for (char& c : path)
        if (c == '/') c = '\\';
    // For example, "/a/b/" becomes "\a\b\" and then "a\b"; a name made only of separators gives
    // "".
    size_t first = path.find_first_not_of('\\'), last = path.find_last_not_of('\\');
    return first == std::string::npos ? "" : path.substr(first, last - first + 1);
}

ListingIndex::ListingIndex(const Listing& listing) : listing_(listing) {
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        // emplace leaves an existing key alone, so for a repeated path the first entry's index
        // stays.
        exact_.emplace(PluginPath(listing.entries[i].path), i);
        folded_.emplace(MatchKey(listing.entries[i].path), i);
    }
}

const Entry* ListingIndex::Find(const std::string& name) const {
    std::string path = PluginPath(name);
    if (path.empty()) return nullptr;
    auto exact = exact_.find(path);
    if (exact != exact_.end()) return &listing_.entries[exact->second];
    auto folded = folded_.find(MatchKey(path));
    return folded == folded_.end() ? nullptr : &listing_.entries[folded->second];
}

uint64_t FilesKept(const Listing& listing, const std::unordered_set<std::string>& gone) {
    uint64_t kept = 0;
    for (const Entry& e : listing.entries) {
        if (e.IsDir()) continue;
        std::string key = MatchKey(e.path);
        bool removed = gone.count(key) != 0;
        // Each folder prefix of the key is tested as well, so removing "a" also drops "a\b\c".
        for (size_t cut = key.find('\\'); !removed && cut != std::string::npos; cut = key.find('\\', cut + 1))
            removed = gone.count(key.substr(0, cut)) != 0;
        kept += !removed;
    }
    return kept;
}
