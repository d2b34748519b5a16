// The commands of pak and what they share.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "hostlib/files.h"

// A command's arguments: options by name ("" for a flag) and the rest.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback) const;
};

int CmdList(const Plugin& plugin, const Args& args);
int CmdCheck(const Plugin& plugin, const Args& args);
int CmdExtract(const Plugin& plugin, const Args& args);
int CmdAdd(const Plugin& plugin, const Args& args);
int CmdDelete(const Plugin& plugin, const Args& args);

// Reads the listing of an existing archive; on failure says why (a missing
// file, a folder, not an archive, a listing cut short) and returns false.
// With keepCutShort a cut-short listing is kept, after the message.
bool ListOrSay(const Plugin& plugin, const std::string& archive, Listing* listing, bool keepCutShort = false);
// The message for a failed open of archive.
std::string OpenFailure(const std::string& archive, int openResult);
// Why the plugin must not be given this archive path, or "": something that
// is not a regular file (a FIFO would block it), or on POSIX a path holding
// "\", which the plugin takes for a separator. A missing file is fine here.
std::string ArchivePathProblem(const std::string& archive);

// Checks the listing after a change: every entry of before that meantToGo
// does not claim must still be there. Names those missing and returns false:
// the plugin read some name otherwise than pak meant it.
bool NothingElseGone(const std::string& archive, const Listing& before, const Listing& after,
                     const std::function<bool(const Entry&)>& meantToGo);

// Whether the plugin follows the Windows host's conventions that pak speaks
// ("\" between components, MS-DOS times, Windows attributes); says why not.
// An entry whose attributes hold no Unix file type settles it; otherwise a
// probe does, once: one empty file packed into a scratch archive, read back.
bool SpeaksHostConventions(const Plugin& plugin, const Entry* sample);

using hostlib::JoinPath;
