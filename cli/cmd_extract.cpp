// pak extract: every entry, or the named ones, below a folder, through
// ProcessFile only; folders are made by pak, as a file manager makes them, and
// files are put in place by Destination. On several threads each drives a
// browsing handle of its own, as several hosts would (extract_threads.cpp).
#include <stdio.h>
#include <stdlib.h>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/dest.h"
#include "cli/extraction.h"
#include "cli/lookup.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"

namespace {

// The NAMEs asked for, each as listed or as stored; none means every entry.
class Selection {
public:
    explicit Selection(const std::vector<std::string>& names) {
        for (const std::string& n : names) wanted_.push_back({n, MatchKey(ShownPath(n)), false});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Wanted& w : wanted_) out.push_back(w.name);
        return out;
    }
    bool Has(const std::string& path, bool mark) {
        if (wanted_.empty()) return true;
        std::string key = MatchKey(path);
        bool any = false;
        for (Wanted& w : wanted_) {
            if (!Covers(w.key, key)) continue;
            any = true;
            w.matched |= mark;
        }
        return any;
    }
    std::vector<std::string> Unmatched() const {
        std::vector<std::string> out;
        for (const Wanted& w : wanted_)
            if (!w.matched) out.push_back(w.name);
        return out;
    }

private:
    struct Wanted {
        std::string name, key;
        bool matched;
    };
    std::vector<Wanted> wanted_;
};

// Where the entries go: below -C, or with --test a scratch folder only.
bool OpenDestination(const Args& args, const std::string& archive, bool test, Destination* dest) {
    std::string error;
    if (test ? dest->OpenScratch(&error) : dest->Open(args.Get("-C", "."), archive, &error)) return true;
    Message(error);
    return false;
}

// The files and bytes selected, for the progress bar; none off a terminal,
// where no bar shows.
struct Totals {
    uint64_t files = 0, bytes = 0;
};
Totals SelectedTotals(const Listing& listing, Selection& selection) {
    Totals totals;
    if (!os::IsTerminal(stderr)) return totals;
    for (const Entry& e : listing.entries) {
        if (e.IsDir() || !selection.Has(e.path, false)) continue;
        ++totals.files;
        totals.bytes += e.packed;
    }
    return totals;
}

// Says which NAMEs stand for more than one entry listed alike (which would
// land on one file); false when one does. Entries that differ in case are
// all extracted, as they are all selected.
bool EachNameUnique(const Listing& listing, const std::vector<std::string>& names) {
    if (names.empty()) return true;
    EntryLookup lookup(listing);
    bool unique = true;
    for (const std::string& name : names) {
        EntryLookup::Found found = lookup.Find(name);
        if (found.exact && !found.Unique()) Message(EntryLookup::Ambiguous(name, found)), unique = false;
    }
    if (!unique) Message("nothing extracted");
    return unique;
}

enum class Walked { Through, CutShort, Refused };

// The listing entry by entry: the selected ones to run, the others skipped.
// Refused when the plugin does not speak the conventions pak reads.
Walked WalkListing(const Plugin& plugin, const std::string& archive, Browser& browser, Selection& selection,
                   Extraction& run) {
    Entry e;
    for (size_t seen = 0;; ++seen) {
        int code = browser.Next(&e);
        if (code == E_END_ARCHIVE) return Walked::Through;
        if (code != 0) {
            Message(archive + ": the listing ended early: " + ResultText(code));
            return Walked::CutShort;
        }
        if (seen == 0 && !SpeaksHostConventions(plugin, &e)) return Walked::Refused;
        if (!selection.Has(e.path, true)) browser.Skip();
        else if (!run.Take(e)) return Walked::Through;
    }
}

// What the run comes to, with the names that matched nothing told: the exit code.
int Conclude(const std::string& archive, const Tally& run, const Selection& selection, bool test, bool cutShort) {
    if (run.cancelled) return kExitCancelled;
    if (Interrupted()) Message("completed before the cancel took effect: every entry asked for was handled");
    std::vector<std::string> unmatched = selection.Unmatched();
    for (const std::string& name : unmatched) Warning(name + ": no such entry in " + archive);
    if (test) {
        printf("%s: %zu files read back whole, %zu failed%s\n", archive.c_str(), run.done, run.failed,
               cutShort ? ", listing cut short" : "");
    }
    return run.failed || cutShort || !unmatched.empty() ? kExitFailed : kExitOk;
}

// The entries the run selects, as indices into the listing, NAMEs marked
// matched as they are on one thread.
std::vector<size_t> Selected(const Listing& listing, Selection& selection) {
    std::vector<size_t> out;
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (selection.Has(listing.entries[i].path, true)) out.push_back(i);
    return out;
}

}  // namespace

int CmdExtract(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    if (std::string problem = ArchivePathProblem(archive); !problem.empty()) {
        Message(problem);
        return kExitFailed;
    }
    Selection selection({args.positional.begin() + 1, args.positional.end()});
    const bool test = args.Has("--test");
    const int threads = ExtractThreads();
    // A listing of its own, for the bar, to refuse a NAME that stands for
    // more than one entry before anything is written, and to share the
    // entries out among threads.
    Listing listing;
    bool listed = false;
    if (!selection.names().empty() || os::IsTerminal(stderr) || threads > 1) {
        listed = ReadListing(plugin, archive, &listing, kStrings) == 0;
        if (listed && !EachNameUnique(listing, selection.names())) return kExitFailed;
    }
    Destination dest;
    if (!OpenDestination(args, archive, test, &dest)) return kExitFailed;
    Totals totals = SelectedTotals(listing, selection);
    if (threads > 1 && listed && !listing.CutShort() && !listing.entries.empty()) {
        if (!SpeaksHostConventions(plugin, &listing.entries.front())) return kExitFailed;
        Selection marked = selection;
        Tally tally;
        if (ExtractOnThreads(plugin, archive, listing, Selected(listing, marked), dest, test, threads, totals.bytes,
                             &tally)) {
            dest.Finish();
            return Conclude(archive, tally, marked, test, false);
        }
    }
    Browser browser(plugin, kStrings);
    if (int code = browser.Open(archive)) {
        Message(OpenFailure(archive, code));
        return kExitFailed;
    }
    Progress progress(plugin, browser.handle(), totals.files, totals.bytes);
    Extraction run(browser, dest, test, [&](const std::string& name) { progress.BeginFile(name); });
    Walked walked = WalkListing(plugin, archive, browser, selection, run);
    if (walked == Walked::Refused) return kExitFailed;
    progress.Hide();
    dest.Finish();
    return Conclude(archive, run.tally, selection, test, walked == Walked::CutShort);
}
