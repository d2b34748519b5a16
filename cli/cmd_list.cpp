// pak list and pak check: the listing and recognition by content.
#include <stdio.h>

#include <unordered_map>
#include <utility>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"

// Asks the disk before the plugin's code, so a missing path, a folder or a special file is named
// as such whatever the open returned; only for a regular file does openResult choose the words,
// and any code other than the two named ones goes through ResultText.
std::string OpenFailure(const std::string& archive, int openResult) {
    os::Kind kind = os::Probe(archive, true).kind;
    if (kind == os::Kind::None) return archive + ": no such file";
    if (kind == os::Kind::Dir) return archive + ": is a folder, not an archive";
    if (kind == os::Kind::Other) return archive + ": not a regular file";
    if (openResult == E_EOPEN) return archive + ": cannot be opened (no permission?)";
    if (openResult == E_UNKNOWN_FORMAT) return archive + ": not a PAK archive (no \"G3V0\" header)";
    return archive + ": " + ResultText(openResult);
}

// An empty result means no objection. A path that does not exist passes, so pak add can create the
// archive there. The backslash test applies only where the host separator is not a backslash,
// since the plugin would split such a name.
std::string ArchivePathProblem(const std::string& archive) {
    os::Kind kind = os::Probe(archive, true).kind;
    if (kind == os::Kind::Other) return archive + ": not a regular file";
    if (kind == os::Kind::Dir) return archive + ": is a folder, not an archive";
    if (os::kSep != '\\' && archive.find('\\') != std::string::npos)
        return archive + ": the plugin reads \"\\\" in a path as a separator; rename the file or reach it "
                         "through a link";
    return "";
}

namespace {

std::string CutShortText(const std::string& archive, size_t read, int code) {
    // E_BAD_ARCHIVE gets its own wording; any other code is shown through ResultText. The count is
    // of entries read before the stop, so 1 reads "1 entry read" and 0 reads "0 entries read".
    std::string what = code == E_BAD_ARCHIVE ? "the directory is damaged or cut short"
                                             : "the listing stopped: " + ResultText(code);
    return archive + ": " + what + "; " + std::to_string(read) + (read == 1 ? " entry" : " entries") + " read";
}

void PrintText(const Entry& e) {
    DosTime t = DecodeDosTime(e.fileTime);
    printf("%s %10u %10u  %04d-%02d-%02d %02d:%02d:%02d  %s\n", AttributeLetters(e.attributes).c_str(), e.packed,
           e.unpacked, t.year, t.month, t.day, t.hour, t.minute, t.second, e.path.c_str());
}

// What pak can tell of a reported name that may not be the stored one: the
// plugin cuts paths at its limit, and two entries reporting one path cannot
// both be what is stored.
std::string NameNotes(const Entry& e, const std::unordered_map<std::string, size_t>& seen,
                      const hostlib::PathLimit& limit) {
    // Each note is already a quoted JSON string, joined by ", ", so the result drops straight into
    // the name_notes array. seen.at throws for a path not in seen; PrintJsonListing counts every
    // entry before printing, so every path is there.
    std::string notes;
    if (limit.Reached(e.path)) notes = "\"may be cut short\"";
    if (seen.at(e.path) > 1) notes += std::string(notes.empty() ? "" : ", ") + "\"another entry reports this path\"";
    return notes;
}

void PrintJson(const Entry& e, bool first, const std::string& notes) {
    DosTime t = DecodeDosTime(e.fileTime);
    // first suppresses the leading comma, so objects come out as "[", then "\n  {..}", then ",\n
    // {..}" and so on. name_may_differ is true exactly when notes is not empty.
    printf("%s\n  {\"path\": %s, \"directory\": %s, \"packed_size\": %u, \"unpacked_size\": %u, "
           "\"modified\": \"%04d-%02d-%02dT%02d:%02d:%02d\", \"dos_time\": %u, \"attributes\": %u, "
           "\"attribute_letters\": \"%s\", \"name_may_differ\": %s, \"name_notes\": [%s]}",
           first ? "" : ",", JsonString(e.path).c_str(), e.IsDir() ? "true" : "false", e.packed, e.unpacked, t.year,
           t.month, t.day, t.hour, t.minute, t.second, e.fileTime, e.attributes, AttributeLetters(e.attributes).c_str(),
           notes.empty() ? "false" : "true", notes.c_str());
}

// The whole listing first: a note may concern an entry that comes later.
int PrintJsonListing(Browser& browser, const Plugin& plugin, size_t* count) {
    Entry entry;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> seen;
    int code;
    // Returns -kExitCancelled on an interrupt, or -1 when the plugin's conventions are refused.
    // Otherwise it returns the code that ended the loop, which is E_END_ARCHIVE when the whole
    // listing was read. Skip moves past each entry without unpacking its data.
    while ((code = browser.Next(&entry)) == 0) {
        if (Interrupted()) return -kExitCancelled;
        if (entries.empty() && !SpeaksHostConventions(plugin, &entry)) return -1;
        entries.push_back(entry);
        ++seen[entry.path];
        browser.Skip();
    }
    // Nothing is printed until the loop ends, so a cut-short listing still prints every entry
    // read; CmdList reports the stop afterwards.
    fputs("[", stdout);
    for (const Entry& e : entries) PrintJson(e, *count == 0, NameNotes(e, seen, browser.Limit())), ++*count;
    // The last object has no newline after it, so the closing bracket needs one; an empty listing
    // prints "]" right after "[".
    fputs(*count ? "\n]\n" : "]\n", stdout);
    return code;
}

}  // namespace

bool ListOrSay(const Plugin& plugin, const std::string& archive, Listing* listing, bool keepCutShort) {
    std::string problem = ArchivePathProblem(archive);
    if (!problem.empty()) {
        Message(problem);
        return false;
    }
    if (int code = ReadListing(plugin, archive, listing, kStrings)) {
        Message(OpenFailure(archive, code));
        return false;
    }
    // The conventions are judged on the first entry only; an empty archive passes.
    if (!listing->entries.empty() && !SpeaksHostConventions(plugin, &listing->entries[0])) return false;
    // A cut-short listing is reported in every case, but it counts as success only when the caller
    // passes keepCutShort, which lets that caller work on the partial entries.
    if (!listing->CutShort()) return true;
    Message(CutShortText(archive, listing->entries.size(), listing->end));
    return keepCutShort;
}

void ChangeWatch::Listed() {
    // other_ is only ever raised, never cleared, so a change seen at any step stays reported.
    // listed_ moves to the current version so that later checks compare against the archive as
    // last listed.
    os::Version now = os::VersionOf(archive_);
    other_ |= now != listed_;
    listed_ = now;
}

void ChangeWatch::Called(const Progress& progress) {
    // When the progress recorded the archive's version at the start of the call, that is compared;
    // otherwise, having had to wait on the archive is taken as sign of another writer.
    if (const os::Version* start = progress.ArchiveAtStart()) other_ |= *start != listed_;
    else other_ |= progress.waited();
}

int ChangeWatch::ReadAfter(const Plugin& plugin, Listing* after) {
    // Versions taken on both sides of the read catch a change made while the listing was being
    // read back.
    os::Version before = os::VersionOf(archive_);
    int code = ReadListing(plugin, archive_, after, kStrings);
    other_ |= os::VersionOf(archive_) != before;
    return code;
}

namespace {

// The entries of from that to lacks, counting each path as often as it is
// listed, those that skip claims left out: up to five named, and how many.
std::pair<size_t, std::string> Missing(const Listing& from, const Listing& to,
                                       const std::function<bool(const Entry&)>& skip) {
    // This is a multiset difference. If from lists "a" twice and to lists it once, one "a" is
    // counted missing. The entries for which skip is true are left out; the first five misses are
    // named, then ", ...".
    std::unordered_map<std::string, size_t> there;
    for (const Entry& e : to.entries) ++there[e.path];
    std::string names;
    size_t count = 0;
    for (const Entry& e : from.entries) {
        if (skip(e)) continue;
        auto it = there.find(e.path);
        if (it != there.end() && it->second > 0) {
            --it->second;
            continue;
        }
        if (++count <= 5) names += (count > 1 ? ", " : "") + e.path;
    }
    return {count, count > 5 ? names + ", ..." : names};
}

}  // namespace

bool NothingElseGone(const std::string& archive, const Listing& before, const Listing& after,
                     const std::function<bool(const Entry&)>& meantToGo, const ChangeWatch& watch,
                     const std::function<bool(const Entry&)>& ours) {
    auto gone = Missing(before, after, meantToGo);
    // When another program changed the archive, losses are not blamed on the plugin. Both
    // directions are reported, with pak's own additions (ours) excluded from "added", and the
    // result is still true.
    if (watch.other()) {
        auto added = Missing(after, before, ours);
        std::string what = (gone.first ? "; it removed " + gone.second : "") +
                           (added.first ? "; it added " + added.second : "");
        Message(archive + " was changed by another program meanwhile, and pak's change was made to that new "
                "version" + what);
        return true;
    }
    if (gone.first == 0) return true;
    Message(archive + ": " + std::to_string(gone.first) +
            (gone.first == 1 ? " entry that was to stay is gone" : " entries that were to stay are gone") +
            " (the plugin read a name otherwise than pak meant it): " + gone.second);
    return false;
}

int CmdList(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    if (std::string problem = ArchivePathProblem(archive); !problem.empty()) {
        Message(problem);
        return kExitFailed;
    }
    Browser browser(plugin, kStrings);
    if (int code = browser.Open(archive, PK_OM_LIST)) {
        Message(OpenFailure(archive, code));
        return kExitFailed;
    }
    // A 64 KiB full buffer for the many short printf lines; write errors surface at the fflush
    // below.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    size_t count = 0;
    int code;
    if (args.Has("--json")) {
        code = PrintJsonListing(browser, plugin, &count);
    } else {
        Entry entry;
        while ((code = browser.Next(&entry)) == 0) {
            if (Interrupted()) return Cancelled();
            if (count == 0 && !SpeaksHostConventions(plugin, &entry)) return kExitFailed;
            PrintText(entry);
            browser.Skip();
            ++count;
        }
    }
    if (code == -kExitCancelled) return Cancelled();
    // Only the conventions refusal gives a negative code here, and its message was already given.
    if (code < 0) return kExitFailed;
    // Output failure is checked before the cut-short report, so a broken pipe is not misreported
    // as a damaged archive.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        Message("cannot write the listing");
        return kExitFailed;
    }
    if (code != E_END_ARCHIVE) {
        Message(CutShortText(archive, count, code));
        return kExitFailed;
    }
    return kExitOk;
}

int CmdCheck(const Plugin& plugin, const Args& args) {
    int result = kExitOk;
    for (const std::string& file : args.positional) {
        if (Interrupted()) return Cancelled();
        // Only regular files are offered to the plugin: a FIFO would block it.
        int code = E_UNKNOWN_FORMAT;
        if (os::Probe(file, true).kind == os::Kind::File && ArchivePathProblem(file).empty()) {
            if (hostlib::CanHandle(plugin, file, kStrings)) {
                printf("%s: archive\n", file.c_str());
                continue;
            }
            // Why not: what a full open says, in the words of pak list.
            Browser browser(plugin, kStrings);
            code = browser.Open(file, PK_OM_LIST);
            // A full open that succeeds where CanHandle said no is still reported as not
            // recognised.
            if (code == 0) code = E_UNKNOWN_FORMAT;
        }
        // The path checks run again so that a folder, a special file or a backslash name gets its
        // own reason. For a missing file OpenFailure says "no such file" before it looks at the
        // code.
        std::string why = ArchivePathProblem(file);
        if (why.empty()) why = OpenFailure(file, code);
        printf("%s\n", why.c_str());
        result = kExitFailed;
    }
    return result;
}
