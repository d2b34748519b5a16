// The plugin as pak sees it: its ten exports, loaded at run time, and a
// browsing sequence over one archive.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugin/wcxhead.h"

// The plugin's exports, bound by name.
using Plugin = WcxExports;

// Loads the plugin file and binds every export; on failure says why.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);

// One entry as ReadHeader describes it.
struct Entry {
    std::string path;
    uint32_t packed = 0, unpacked = 0, dosTime = 0, attributes = 0;
    bool IsDir() const;
};

// OpenArchive ... CloseArchive, closed when it goes out of scope.
class Browser {
public:
    explicit Browser(const Plugin& plugin);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // 0, or the OpenResult of a failed open.
    int Open(const std::string& archive, int mode = PK_OM_EXTRACT);
    // ReadHeader: 0 with *entry filled, E_END_ARCHIVE, or any other code the
    // plugin gives to end a listing early.
    int Next(Entry* entry);
    // ProcessFile on the entry Next reported.
    int Process(int operation, const std::string& destination);
    WcxHandle handle() const { return handle_; }

private:
    const Plugin& plugin_;
    WcxHandle handle_ = nullptr;
    std::unique_ptr<tHeaderData> header_;
};

// A whole listing: the entries read and the code that ended it.
struct Listing {
    std::vector<Entry> entries;
    int end = E_END_ARCHIVE;
    bool CutShort() const { return end != E_END_ARCHIVE; }
};
// 0, or the OpenResult of a failed open.
int ReadListing(const Plugin& plugin, const std::string& archive, Listing* listing);

// Finds entries by a name as the user gives it: the entry whose path is
// exactly the name wins over one that matches only ignoring case, as in the
// plugin's own lookups; among equals the first.
class ListingIndex {
public:
    explicit ListingIndex(const Listing& listing);
    const Entry* Find(const std::string& name) const;

private:
    const Listing& listing_;
    std::unordered_map<std::string, size_t> exact_, folded_;
};
// File entries that stay when the entries with the given match keys go.
uint64_t FilesKept(const Listing& listing, const std::unordered_set<std::string>& gone);
// The path as the plugin takes it: "\" between components, none at the ends.
std::string PluginPath(const std::string& name);

// Names as PackFiles and DeleteFiles take them: each ended by a NUL, the list
// by another.
std::string NameList(const std::vector<std::string>& names);
