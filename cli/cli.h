// The commands of pak and what they share.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/os.h"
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
int CmdInfo(const Plugin& plugin, const Args& args);
int CmdCompact(const Plugin& plugin, const Args& args);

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

class Progress;

// Watches an archive for another program's change between pak's listing and
// the listing after pak's own change: the plugin waits for such a change to
// end and makes pak's to the new version. Made just before pak's listing.
class ChangeWatch {
public:
    explicit ChangeWatch(const std::string& archive) : archive_(archive), listed_(os::VersionOf(archive)) {}
    // After pak's listing: a change while it was read is another's.
    void Listed();
    // After each call: whether the plugin waited, and whether the archive it
    // began on is the one pak listed.
    void Called(const Progress& progress);
    // The listing after the call (as ReadListing); a change while it is read
    // is another's.
    int ReadAfter(const Plugin& plugin, Listing* after);
    bool other() const { return other_; }

private:
    std::string archive_;
    os::Version listed_;
    bool other_ = false;
};

// Checks the listing after a change: every entry of before that meantToGo
// does not claim must still be there. Names those missing and returns false:
// the plugin read some name otherwise than pak meant it. When another
// program changed the archive meanwhile (watch.other()), what is gone, and
// what is new that ours does not claim, is told as its doing instead, and
// the check passes.
bool NothingElseGone(const std::string& archive, const Listing& before, const Listing& after,
                     const std::function<bool(const Entry&)>& meantToGo, const ChangeWatch& watch,
                     const std::function<bool(const Entry&)>& ours);

// Whether the plugin follows the Windows host's conventions that pak speaks
// ("\" between components, MS-DOS times, Windows attributes); says why not.
// An entry whose attributes hold no Unix file type settles it; otherwise a
// probe does, once: one empty file packed into a scratch archive, read back.
bool SpeaksHostConventions(const Plugin& plugin, const Entry* sample);

using hostlib::JoinPath;
