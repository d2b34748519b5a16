// The plugin as pak sees it: its exports, driven through the host library,
// and the entries of a listing found by the names a user gives.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "hostlib/calls.h"

using Plugin = WcxExports;
// pak's strings are UTF-8 (on POSIX the bytes of names as they are): the
// plugin's wide functions carry them where it has them.
constexpr hostlib::Strings kStrings = hostlib::Strings::Utf8;
using hostlib::Browser;
using hostlib::Entry;
using hostlib::Listing;
using hostlib::NameList;
using hostlib::ReadListing;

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
