// pak extract: every entry, or the named ones, below a folder, through
// ProcessFile only; folders are made by pak, as a file manager makes them, and
// files are put in place by Destination.
#include <stdio.h>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/dest.h"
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

// The run over the selected entries, with what it counts.
class Extraction {
public:
    Extraction(Browser& browser, Destination& dest, Progress& progress, bool test)
        : browser_(browser), dest_(dest), progress_(progress), test_(test) {}

    // One selected entry; false when the run stops there (cancelled).
    bool Take(const Entry& e) {
        // Folders are pak's own work, so a cancel is looked for here too.
        if (Interrupted()) {
            browser_.Skip();
            Message("cancelled before " + e.path + "; it and the entries after it were not extracted");
            cancelled = true;
            return false;
        }
        if (browser_.Limit().Reached(e.path))
            Warning(e.path + ": as long as the plugin reports a path (" + std::to_string(browser_.Limit().max) +
                    " characters): it may have been cut short");
        std::vector<std::string> parts;
        std::string error;
        if (const char* why = SplitSafe(e.path, &parts)) error = "refused: " + std::string(why);
        if (error.empty() && !e.IsDir()) return File(e, parts);
        browser_.Skip();
        if (error.empty() && !test_ && dest_.Enter(parts, parts.size(), &error)) dest_.KeepFolderTime(parts, e.fileTime);
        if (!error.empty()) Fail(e.path, error);
        return true;
    }

    size_t done = 0, failed = 0;
    bool cancelled = false;

private:
    bool File(const Entry& e, const std::vector<std::string>& parts) {
        std::string destName, error;
        if ((!test_ && !dest_.Enter(parts, parts.size() - 1, &error)) || !dest_.Stage(&destName, &error)) {
            browser_.Skip();
            Fail(e.path, error);
            return true;
        }
        progress_.BeginFile(e.path);
        int r = browser_.Process(PK_EXTRACT, nullptr, destName.c_str());
        if (r == 0 && !test_) {
            if (dest_.Place(parts.back(), &error)) ++done;
            else Fail(e.path, error);
            return true;
        }
        dest_.Discard();
        const char* untouched = test_ ? "" : "; nothing was written at its name";
        if (r == 0) {
            ++done;
        } else if (r == E_EABORTED) {
            Message("cancelled: " + e.path + " was cut short" + untouched);
            cancelled = true;
            return false;
        } else {
            Fail(e.path, ResultText(r) + untouched);
        }
        return true;
    }

    void Fail(const std::string& path, const std::string& why) {
        Message(path + ": " + why);
        ++failed;
    }

    Browser& browser_;
    Destination& dest_;
    Progress& progress_;
    bool test_;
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
int Conclude(const std::string& archive, const Extraction& run, const Selection& selection, bool test,
             bool cutShort) {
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

}  // namespace

int CmdExtract(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    if (std::string problem = ArchivePathProblem(archive); !problem.empty()) {
        Message(problem);
        return kExitFailed;
    }
    Selection selection({args.positional.begin() + 1, args.positional.end()});
    const bool test = args.Has("--test");
    // A listing of its own, for the bar and to refuse a NAME that stands for
    // more than one entry before anything is written.
    Listing listing;
    if ((!selection.names().empty() || os::IsTerminal(stderr)) &&
        ReadListing(plugin, archive, &listing, kStrings) == 0 && !EachNameUnique(listing, selection.names()))
        return kExitFailed;
    Destination dest;
    if (!OpenDestination(args, archive, test, &dest)) return kExitFailed;
    Totals totals = SelectedTotals(listing, selection);
    Browser browser(plugin, kStrings);
    if (int code = browser.Open(archive)) {
        Message(OpenFailure(archive, code));
        return kExitFailed;
    }
    Progress progress(plugin, browser.handle(), totals.files, totals.bytes);
    Extraction run(browser, dest, progress, test);
    Walked walked = WalkListing(plugin, archive, browser, selection, run);
    if (walked == Walked::Refused) return kExitFailed;
    progress.Hide();
    dest.Finish();
    return Conclude(archive, run, selection, test, walked == Walked::CutShort);
}
