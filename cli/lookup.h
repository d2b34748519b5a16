// The entries a NAME the user gives stands for. A NAME is taken as a listed
// path or as a stored name: the plugin finds entries by their stored names
// and lists some otherwise (a device name, a trailing dot, ":"), so "CON"
// names the entry listed as "_CON". A NAME that could stand for more than
// one entry is refused by the commands rather than guessed.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/listing.h"

class EntryLookup {
public:
    explicit EntryLookup(const Listing& listing);

    struct Found {
        std::vector<const Entry*> entries;  // none, the one, or all it could stand for
        std::string send;                   // the name to hand the plugin for it
        bool exact = false;                 // found with the case of NAME
        bool Unique() const { return entries.size() == 1; }
    };
    // The entries whose listed path is NAME, or NAME as the plugin shows a
    // stored name; failing those, the same ignoring the case of A to Z.
    Found Find(const std::string& name) const;

    // "NAME stands for N entries: A, B" for a NAME that is not unique.
    static std::string Ambiguous(const std::string& name, const Found& found);

private:
    const Listing& listing_;
    std::unordered_map<std::string, std::vector<size_t>> exact_, folded_;
};
