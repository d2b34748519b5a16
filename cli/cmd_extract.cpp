// pak extract: every entry, or the named ones, below a folder, through
// ProcessFile only; folders are made by pak, as a file manager makes them.
#include <stdio.h>

#include <algorithm>
#include <unordered_set>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/names.h"
#include "cli/os.h"

namespace {

// The NAMEs asked for; none means every entry.
class Selection {
public:
    explicit Selection(const std::vector<std::string>& names) {
        for (const std::string& n : names) wanted_.push_back({n, MatchKey(n), false});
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

// Makes a folder the user named, with its parents.
bool MakeDirs(const std::string& path) {
    if (os::Probe(path, true).kind == os::Kind::Dir) return true;
    size_t cut = path.find_last_of(std::string("/") + os::kSep);
    if (cut != std::string::npos && cut > 0 && !MakeDirs(path.substr(0, cut))) return false;
    return os::MakeDir(path) || os::Probe(path, true).kind == os::Kind::Dir;
}

// Folders below the destination, made one component at a time so that a
// symbolic link in the way is found and never followed.
class Tree {
public:
    explicit Tree(const std::string& base) : base_(base) {}

    // The path of the first count parts below the base, made as folders; on
    // failure an empty string, with *error telling why.
    std::string Make(const std::vector<std::string>& parts, size_t count, std::string* error) {
        std::string path = base_;
        for (size_t k = 0; k < count; ++k) {
            path = JoinPath(path, parts[k]);
            if (made_.count(path)) continue;
            os::Kind kind = os::Probe(path, false).kind;
            if (kind == os::Kind::None && !os::MakeDir(path)) kind = os::Probe(path, false).kind;
            else if (kind == os::Kind::None) kind = os::Kind::Dir;
            if (kind != os::Kind::Dir) {
                *error = kind == os::Kind::Link   ? path + " is a symbolic link, not followed"
                         : kind == os::Kind::None ? "cannot create the folder " + path
                                                  : path + " is in the way (not a folder)";
                return "";
            }
            made_.insert(path);
        }
        return path;
    }
    std::string PathOf(const std::vector<std::string>& parts) const {
        std::string path = base_;
        for (const std::string& p : parts) path = JoinPath(path, p);
        return path;
    }

private:
    std::string base_;
    std::unordered_set<std::string> made_;
};

struct Folder {
    std::string path;
    uint32_t dosTime;
};

void SetFolderTimes(const std::vector<Folder>& folders) {
    // Deepest last in the listing, so backwards: a folder after its contents.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        DosTime t = DecodeDosTime(f->dosTime);
        if (t.Valid()) os::SetFolderTime(f->path, t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
}

}  // namespace

int CmdExtract(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    Selection selection({args.positional.begin() + 1, args.positional.end()});
    const bool test = args.Has("--test");
    const std::string dir = args.Get("-C", ".");

    std::string scratchDir, scratch;
    if (test) {
        if (!os::MakeScratchDir(&scratchDir)) {
            Message("cannot create a scratch folder for --test");
            return kExitFailed;
        }
        scratch = JoinPath(scratchDir, "entry");
    } else if (!MakeDirs(dir)) {
        Message(dir + ": cannot create the folder");
        return kExitFailed;
    }

    // Totals for the progress bar, from a listing of its own.
    uint64_t totalFiles = 0, totalBytes = 0;
    Listing listing;
    if (os::IsTerminal(stderr) && ReadListing(plugin, archive, &listing) == 0) {
        for (const Entry& e : listing.entries) {
            if (e.IsDir() || !selection.Has(e.path, false)) continue;
            ++totalFiles;
            totalBytes += e.packed;
        }
    }

    Browser browser(plugin);
    if (int code = browser.Open(archive)) {
        Message(OpenFailure(archive, code));
        if (test) os::RemoveDir(scratchDir);
        return kExitFailed;
    }
    Progress progress(plugin, browser.handle(), totalFiles, totalBytes);
    CatchInterrupt();

    Tree tree(dir);
    std::vector<Folder> folders;
    size_t done = 0, failed = 0;
    bool cancelled = false, cutShort = false;
    Entry e;
    for (;;) {
        int code = browser.Next(&e);
        if (code == E_END_ARCHIVE) break;
        if (code != 0) {
            Message(archive + ": the listing ended early: " + ResultText(code));
            cutShort = true;
            break;
        }
        if (!selection.Has(e.path, true)) {
            browser.Process(PK_SKIP, "");
            continue;
        }
        std::vector<std::string> parts;
        std::string error, dest;
        if (const char* why = SplitSafe(e.path, &parts)) {
            error = "refused: " + std::string(why);
        } else if (e.IsDir()) {
            // Folders are pak's own work, so Ctrl-C is checked here too.
            if (Interrupted()) {
                Message("cancelled before " + e.path);
                cancelled = true;
                break;
            }
            if (!test) {
                std::string path = tree.Make(parts, parts.size(), &error);
                if (!path.empty()) folders.push_back({path, e.dosTime});
            }
        } else if (test) {
            dest = scratch;
        } else if (!tree.Make(parts, parts.size() - 1, &error).empty()) {
            dest = tree.PathOf(parts);
            os::Kind kind = os::Probe(dest, false).kind;
            if (kind == os::Kind::Link) error = dest + " is a symbolic link, not followed";
            else if (kind == os::Kind::Dir) error = dest + " is a folder";
            if (!error.empty()) dest.clear();
        }
        if (dest.empty()) {
            browser.Process(PK_SKIP, "");
            if (!error.empty()) {
                Message(e.path + ": " + error);
                ++failed;
            }
            continue;
        }
        int r = browser.Process(PK_EXTRACT, dest);
        if (r == 0 && !test) {
            ++done;
            continue;
        }
        // A scratch copy, or what a failure left; a file the plugin could not
        // create is not ours to remove.
        if (r != E_ECREATE) os::RemoveFile(dest);
        if (r == 0) {
            ++done;
        } else if (r == E_EABORTED) {
            Message("cancelled: " + e.path + " was cut short" + (test ? "" : " (removed)"));
            cancelled = true;
            break;
        } else {
            Message(e.path + ": " + ResultText(r) + (test || r == E_ECREATE ? "" : " (removed)"));
            ++failed;
        }
    }
    progress.Hide();
    SetFolderTimes(folders);
    if (test) os::RemoveDir(scratchDir);
    if (cancelled) return kExitCancelled;
    if (Interrupted()) {
        Message("cancelled after the last file had been extracted");
        return kExitCancelled;
    }
    std::vector<std::string> unmatched = selection.Unmatched();
    for (const std::string& name : unmatched) Warning(name + ": no such entry in " + archive);
    if (test) {
        printf("%s: %zu files read back whole, %zu failed%s\n", archive.c_str(), done, failed,
               cutShort ? ", listing cut short" : "");
    }
    return failed || cutShort || !unmatched.empty() ? kExitFailed : kExitOk;
}
