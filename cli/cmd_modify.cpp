// pak add and pak delete: the name lists are built by pak, as a file manager
// builds them, and handed to PackFiles and DeleteFiles.
#include <stdio.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/names.h"
#include "cli/os.h"

namespace {

// Names as the plugin takes them: each ended by a NUL, the list by another.
std::string NameList(const std::vector<std::string>& names) {
    // For {"a", "b\\c"} the list is "a", NUL, "b\\c", NUL, NUL; an empty vector gives a single
    // NUL.
    std::string list;
    for (const std::string& n : names) list.append(n).push_back('\0');
    list.push_back('\0');
    return list;
}

// Each entry's key, and whether it is a folder; the first of equal keys wins,
// as in the plugin's lookups.
std::unordered_map<std::string, size_t> IndexByKey(const Listing& listing) {
    std::unordered_map<std::string, size_t> index;
    // The values are indices into listing.entries, so the map holds only while that listing lives
    // and is not changed.
    for (size_t i = 0; i < listing.entries.size(); ++i) index.emplace(MatchKey(listing.entries[i].path), i);
    return index;
}

// File entries that stay when the entries with the given keys go.
uint64_t FilesKept(const Listing& listing, const std::unordered_set<std::string>& gone) {
    uint64_t kept = 0;
    for (const Entry& e : listing.entries) {
        if (e.IsDir()) continue;
        std::string key = MatchKey(e.path);
        bool removed = gone.count(key) != 0;
        // A file also counts as gone when any ancestor folder's key is in gone. The key is cut at
        // each "\\", so "a\\b\\c.txt" is checked as itself, then as "a", then as "a\\b".
        for (size_t cut = key.find('\\'); !removed && cut != std::string::npos; cut = key.find('\\', cut + 1))
            removed = gone.count(key.substr(0, cut)) != 0;
        kept += !removed;
    }
    return kept;
}

std::string AbsolutePath(const std::string& path) {
    // A relative path is joined to the current folder at the moment of the call, so later uses do
    // not depend on it.
    return os::IsAbsolute(path) ? path : JoinPath(os::CurrentDir(), path);
}

// The names to add, built from the disk: a folder with a trailing "\" and
// then everything inside it, each folder before its contents.
class AddList {
public:
    // into_ is the --into folder's key ending in "\\", or "" for the root. Keys in added_ and
    // files_ are therefore full archive keys, comparable with the listing's keys in FilesKept.
    explicit AddList(const std::string& into) : into_(into.empty() ? "" : MatchKey(into) + "\\") {}

    // A folder the archive has already takes the source folder's times.
    void Folder(const std::string& name) {
        std::string key = into_ + MatchKey(name);
        // The same folder can arrive as the parent of several PATH arguments or from a walk, and a
        // file can be named twice; only the first goes into names_.
        if (!added_.insert(key).second) return;
        names_.push_back(name + "\\");
    }
    void File(const std::string& name, uint64_t size) {
        std::string key = into_ + MatchKey(name);
        if (!added_.insert(key).second) return;
        names_.push_back(name);
        // files_ holds only file keys. CmdAdd uses it both as the count of added files and as the
        // set FilesKept subtracts, so a replaced archive file is not counted twice.
        files_.insert(key);
        bytes_ += size;
    }
    // Everything inside the folder at disk, named below name ("" for the top).
    void Walk(const std::string& name, const std::string& disk) {
        std::vector<os::DirItem> items;
        // The caller has already queued this folder, so an unreadable folder is still added,
        // empty.
        if (!os::ReadDir(disk, &items)) {
            Warning(disk + ": cannot read the folder, skipped");
            return;
        }
        // Sorting by std::string order (bytewise) makes the names go out in the same order
        // whatever order ReadDir returns.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const os::DirItem& item : items) {
            std::string child = name.empty() ? item.name : name + "\\" + item.name;
            std::string path = JoinPath(disk, item.name);
            // "\\" separates components in the names sent to the plugin, so such a name would turn
            // into a path.
            if (item.name.find('\\') != std::string::npos) {
                Warning(path + ": a \"\\\" in a name cannot be stored, skipped");
                continue;
            }
            // A link is probed through to its target. A link to a file is added with the target's
            // size, but only a real folder (item.info itself a Dir) is walked, so a link cannot
            // lead the walk back into a folder above it.
            os::Info info = item.info.kind == os::Kind::Link ? os::Probe(path, true) : item.info;
            if (info.kind == os::Kind::File) {
                File(child, info.size);
            } else if (info.kind == os::Kind::Dir && item.info.kind == os::Kind::Dir) {
                Folder(child);
                Walk(child, path);
            } else {
                Warning(path + (info.kind == os::Kind::Dir ? ": a link to a folder, not followed"
                                                           : ": not a regular file or folder, skipped"));
            }
        }
    }

    const std::vector<std::string>& names() const { return names_; }
    const std::unordered_set<std::string>& files() const { return files_; }
    uint64_t bytes() const { return bytes_; }

private:
    std::string into_;
    // added_ holds every queued key, folders and files; files_ only the files.
    std::unordered_set<std::string> added_, files_;
    std::vector<std::string> names_;
    uint64_t bytes_ = 0;
};

// The components of a PATH argument, "." dropped; false when it is unsafe.
bool SourceParts(const std::string& path, std::vector<std::string>* parts) {
    std::string kept;
    size_t start = 0;
    // The loop runs to i == size so that the last component is handled as if a separator followed
    // it. For example, "./a//b" gives kept "a\\b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        std::string part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        kept += (kept.empty() ? "" : "\\") + part;
    }
    // An absolute path is refused even when each of its components would pass.
    if (os::IsAbsolute(path)) return false;
    parts->clear();
    // When kept is empty, as for "." or "./", parts stays empty; CmdAdd then walks the whole -C
    // folder without a folder entry for it.
    return kept.empty() || !SplitSafe(kept, parts);
}

}  // namespace

int CmdAdd(const Plugin& plugin, const Args& args) {
    const std::string archive = AbsolutePath(args.positional[0]);
    const std::string srcDir = AbsolutePath(args.Get("-C", "."));
    std::string into = args.Get("--into", "");
    // "/" and other names with an empty key mean the root. subPath then stays empty and PackFiles
    // gets nullptr.
    if (MatchKey(into).empty()) into.clear();  // "--into /" is the root
    if (os::Probe(srcDir, true).kind != os::Kind::Dir) {
        Message(srcDir + ": no such folder");
        return kExitFailed;
    }
    // Anything at the path, even a non-archive, counts as existing and needs PK_CAPS_MODIFY; only
    // a missing path needs PK_CAPS_NEW.
    const bool exists = os::Probe(archive, true).kind != os::Kind::None;
    if (!(plugin.GetPackerCaps() & (exists ? PK_CAPS_MODIFY : PK_CAPS_NEW))) {
        Message(std::string("the plugin cannot ") + (exists ? "modify archives" : "create archives"));
        return kExitFailed;
    }
    Listing listing;
    // A new archive keeps an empty listing. FilesKept then gives 0, and any non-root --into fails
    // below.
    if (exists && !ListOrSay(plugin, archive, &listing)) return kExitFailed;
    std::string subPath;
    if (!into.empty()) {
        auto index = IndexByKey(listing);
        auto it = index.find(MatchKey(into));
        if (it == index.end() || !listing.entries[it->second].IsDir()) {
            Message(into + ": no such folder in " + args.positional[0]);
            return kExitFailed;
        }
        // The folder is passed as the archive spells it, not as typed, with "/" turned into "\\".
        subPath = listing.entries[it->second].path;
        std::replace(subPath.begin(), subPath.end(), '/', '\\');
    }

    AddList list(into);
    for (const std::string& path : args.positional) {
        // positional[0] is the archive, told apart by address rather than by value.
        if (&path == &args.positional[0]) continue;
        std::vector<std::string> parts;
        if (!SourceParts(path, &parts)) {
            Message(path + ": must be a path inside " + srcDir + " (see -C)");
            return kExitUsage;
        }
        std::string name, disk = srcDir;
        // For "a/b/c.txt", parts are a, b and c.txt. This queues Folder("a"), then Folder("a\\b"),
        // then leaves name "a\\b\\c.txt" and disk srcDir joined with a, b and c.txt.
        for (size_t k = 0; k < parts.size(); ++k) {
            // Parents first, so that the plugin finds a place for the name.
            if (k) list.Folder(name);
            name += (k ? "\\" : "") + parts[k];
            disk = JoinPath(disk, parts[k]);
        }
        // The argument itself is probed through a link, so unlike inside Walk a PATH that links to
        // a folder is walked.
        os::Info info = os::Probe(disk, true);
        if (info.kind == os::Kind::File) {
            list.File(name, info.size);
        } else if (info.kind == os::Kind::Dir) {
            if (!name.empty()) list.Folder(name);
            list.Walk(name, disk);
        } else {
            // One bad PATH fails the whole command before anything is packed.
            Message(disk + (info.kind == os::Kind::None ? ": no such file or folder" : ": not a file or folder"));
            return kExitFailed;
        }
    }
    if (list.names().empty()) return kExitOk;  // an empty folder: nothing to add

    std::string names = NameList(list.names());
    // Copies are made because PackFiles takes writable char pointers. src gets a trailing
    // separator, e.g. "/data" becomes "/data/" when kSep is '/'.
    std::string arc = archive, src = srcDir;
    if (src.back() != os::kSep) src += os::kSep;
    // The file total counts archive files that stay plus files added. For example, with 5 files in
    // the archive and 3 added, one replacing an existing file, that is 4 + 3 = 7. Bytes count only
    // the added files.
    Progress progress(plugin, nullptr, FilesKept(listing, list.files()) + list.files().size(), list.bytes());
    CatchInterrupt();
    int r = plugin.PackFiles(arc.data(), subPath.empty() ? nullptr : subPath.data(), src.data(), names.data(),
                             PK_PACK_SAVE_PATHS);
    // Hide clears the bar so the messages below start on an empty line.
    progress.Hide();
    if (r == 0) return kExitOk;
    const std::string& shown = args.positional[0];
    std::string state = exists ? shown + " is unchanged" : shown + " was not created";
    // The progress callback returns 0 after a signal, which the plugin reports as E_EABORTED; that
    // becomes exit code 130.
    if (r == E_EABORTED) {
        Message("cancelled at " + progress.current() + "; " + state);
        return kExitCancelled;
    }
    Message(shown + ": adding failed: " + ResultText(r));
    return kExitFailed;
}

int CmdDelete(const Plugin& plugin, const Args& args) {
    // Unlike CmdAdd, the archive name is used as typed, not made absolute.
    const std::string& archive = args.positional[0];
    if (!(plugin.GetPackerCaps() & PK_CAPS_DELETE)) {
        Message("the plugin cannot delete from archives");
        return kExitFailed;
    }
    Listing listing;
    if (!ListOrSay(plugin, archive, &listing)) return kExitFailed;
    auto index = IndexByKey(listing);

    std::vector<std::string> names;
    std::unordered_set<std::string> gone;
    size_t unmatched = 0;
    for (size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& name = args.positional[i];
        auto it = index.find(MatchKey(name));
        // A name that is not in the archive, or whose key is empty (the root), is warned about and
        // counted. The other names are still deleted.
        if (it == index.end() || MatchKey(name).empty()) {
            Warning(name + ": no such entry in " + archive);
            ++unmatched;
            continue;
        }
        const Entry& e = listing.entries[it->second];
        std::string path = e.path;
        std::replace(path.begin(), path.end(), '/', '\\');
        // A folder goes the way a file manager sends it: with everything in it.
        names.push_back(e.IsDir() ? path + "\\*.*" : path);
        // The folder's key makes FilesKept drop it and every file below it.
        gone.insert(it->first);
    }
    if (names.empty()) {
        Message("nothing to delete; " + archive + " is unchanged");
        return kExitFailed;
    }
    std::string list = NameList(names), arc = archive;
    // A rebuild reports the entries it keeps, so the total is the files that remain. Bytes are 0,
    // so the bar goes by file count.
    Progress progress(plugin, nullptr, FilesKept(listing, gone), 0);
    CatchInterrupt();
    int r = plugin.DeleteFiles(arc.data(), list.data());
    progress.Hide();
    if (r == E_EABORTED) {
        Message("cancelled; " + archive + " is unchanged");
        return kExitCancelled;
    }
    if (r != 0) {
        Message(archive + ": deleting failed: " + ResultText(r));
        return kExitFailed;
    }
    // Even when the plugin succeeds, any unmatched name makes the exit code kExitFailed.
    return unmatched ? kExitFailed : kExitOk;
}
