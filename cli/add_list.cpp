/*
 * Builds the names pak add passes to PackFiles by walking the disk. AddPath claims each argument's
 * parent folders, then adds the file or walks the folder. Each candidate must pass Fits
 * (drive-like start, code page, length limits) and then Reserve, which catches match-key clashes
 * with names already taken and entries of the other kind in the existing listing; only then is it
 * appended to items_. The archive itself and its temporary file are left out with a message. Every
 * other name left out goes through Skip, which warns and counts. After the walks a caller can drop
 * items that no longer open, fill in file versions, then read Names and bytes.
 */
#include "cli/add_list.h"

#include <ctype.h>

#include <algorithm>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/path_rules.h"
#include "hostlib/wide.h"

namespace {

// The longest path in the archive, in characters as the wide listing counts
// them (UTF-16 units) whatever its bytes; and the longest the plugin takes on
// disk, with its NUL: UTF-16 units on Windows, bytes elsewhere.
constexpr size_t kLongestPath = 1023;
#if defined(_WIN32)
// Both limits include the terminating NUL, which is why Fits compares with >=.
constexpr size_t kDiskPathLimit = 32767;
#else
constexpr size_t kDiskPathLimit = 4096;
#endif
constexpr uint64_t kLargestFile = 0xffffffffu;  // sizes are 32-bit fields

// A disk path's length as the system's functions take it: UTF-16 units on
// Windows, bytes on POSIX.
size_t DiskLength(const std::string& path) {
#if defined(_WIN32)
    // If conversion to UTF-16 fails, the byte count is used instead.
    hostlib::WideString units;
    if (hostlib::Utf8ToWide(path, &units)) return units.size();
#endif
    return path.size();
}

// Cuts at the last "/" or os::kSep. With no separator the result is "."; a separator at position 0
// is kept, so "/x" gives "/" and "a/b" gives "a".
std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of(std::string("/") + os::kSep);
    return cut == std::string::npos ? "." : path.substr(0, cut ? cut : 1);
}

}  // namespace

AddList::AddList(const std::string& archive, const std::string& srcDir, const std::string& subPath,
                 const Listing& existing)
    : srcDir_(srcDir), subPath_(subPath), index_(existing) {
    // When there is no separator, find_last_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is kept.
    archiveBase_ = archive.substr(archive.find_last_of(std::string("/") + os::kSep) + 1);
    os::Info info = os::Probe(archive, true);
    // archiveExists_ requires both a regular file and a known identity. archiveSize_ serves
    // IsArchiveOrTemp as a cheap filter.
    archiveExists_ = info.kind == os::Kind::File && os::Identify(archive, &archiveId_);
    archiveSize_ = info.size;
    // The folder's identity lets IsArchiveOrTemp recognise a temporary file beside the archive.
    os::Identify(FolderOf(archive), &archiveDirId_);
}

// Example: parts {"a","b","c.txt"} claims Folder "a" and then "a\\b", and ends with name
// "a\\b\\c.txt". If a parent is refused, the call returns true: the path exists, and its skip has
// already been reported.
bool AddList::AddPath(const std::vector<std::string>& parts) {
    std::string name, disk = srcDir_;
    for (size_t k = 0; k < parts.size(); ++k) {
        // Parents first, so that the plugin finds a place for the name.
        if (k && !Folder(name, disk)) return true;
        name += (k ? "\\" : "") + parts[k];
        disk = JoinPath(disk, parts[k]);
    }
    // With no parts, SRCDIR's contents are walked under the empty name, so no folder item is made
    // for SRCDIR itself.
    if (name.empty()) {
        Walk("", srcDir_);
        return true;
    }
    os::Info info = os::Probe(disk, true);
    if (info.kind == os::Kind::None) return false;
    if (info.kind == os::Kind::File) File(name, disk, info);
    else if (info.kind == os::Kind::Dir) Walk(name, disk);
    else Skip(disk, "not a regular file or folder (a FIFO, device or socket)");
    return true;
}

// The folder is claimed only after reading it succeeds, so an unreadable folder leaves no empty
// entry behind. Children are sorted by byte order so the list has a fixed order.
void AddList::Walk(const std::string& name, const std::string& disk) {
    std::vector<os::DirItem> items;
    if (!os::MayRead(disk, true) || !os::ReadDir(disk, &items)) {
        Skip(disk, "cannot read the folder", true);
        return;
    }
    if (!name.empty() && !Folder(name, disk)) return;
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const os::DirItem& item : items) {
        if (Interrupted()) return;  // the caller says so
        std::string child = name.empty() ? item.name : name + "\\" + item.name;
        std::string path = JoinPath(disk, item.name);
        // "\" separates components in archive names, so a name containing one cannot be stored.
        if (item.name.find('\\') != std::string::npos) {
            Skip(path, "a \"\\\" in a name cannot be stored");
            continue;
        }
        // For a link, Probe reports its target. A link to a file is added as that file, while
        // recursion happens only for real folders.
        os::Info info = item.info.kind == os::Kind::Link ? os::Probe(path, true) : item.info;
        if (info.kind == os::Kind::File) File(child, path, info);
        else if (info.kind == os::Kind::Dir && item.info.kind == os::Kind::Dir) Walk(child, path);
        else if (info.kind == os::Kind::Dir) Skip(path, "a link to a folder, not followed");
        else if (info.kind == os::Kind::None) Skip(path, "a link that leads nowhere");
        else Skip(path, "not a regular file or folder (a FIFO, device or socket)");
    }
}

// Only a new folder becomes an item. Merged returns true so the walk continues into the folder
// already claimed, while a refusal stops the descent.
bool AddList::Folder(const std::string& name, const std::string& disk) {
    if (!Fits(name, true, disk)) return false;
    switch (Reserve(name, true, disk)) {
        case Claim::Taken: items_.push_back({name, disk, true, 0, {}}); return true;
        case Claim::Merged: return true;
        default: return false;
    }
}

// Checks run in this order: archive or temporary file (a message, not counted), size, Fits, read
// permission, claim. mayRead 0 means unreadable and a negative value means unknown, which
// os::MayRead settles. A Duplicate is dropped without a word.
void AddList::File(const std::string& name, const std::string& disk, const os::Info& info) {
    uint64_t size = info.size;
    if (IsArchiveOrTemp(disk, name.substr(name.find_last_of('\\') + 1), size)) return;
    if (size > kLargestFile) {
        Skip(disk, std::to_string(size) + " bytes: a file of 4 GiB or more cannot be stored");
        return;
    }
    if (!Fits(name, false, disk)) return;
    if (info.mayRead == 0 || (info.mayRead < 0 && !os::MayRead(disk, false))) {
        Skip(disk, "cannot be read (no permission)");
        return;
    }
    if (Reserve(name, false, disk) == Claim::Taken) items_.push_back({name, disk, false, size, info.version});
}

// The length check on disk adds 1 for a folder's trailing separator. On POSIX, a file path of 4095
// bytes passes, while a folder path of 4095 bytes gives 4096 and is refused.
bool AddList::Fits(const std::string& name, bool folder, const std::string& disk) {
    // The plugin takes a path that begins with a letter and ":" for one with
    // a drive, and refuses the whole call for it.
    const std::string& first = subPath_.empty() ? name : subPath_;
    if (first.size() >= 2 && first[1] == ':' && isalpha((unsigned char)first[0])) {
        Skip(disk, "a path that begins like a drive (\"" + first.substr(0, 2) + "\") cannot be stored", folder);
        return false;
    }
    std::string inArchive = subPath_.empty() ? name : subPath_ + "\\" + name, stored;
    if (!hostlib::Utf8ToSystem(inArchive, &stored)) {
        Skip(disk, "the archive keeps names in the system's code page, which cannot hold this one", folder);
        return false;
    }
    if (hostlib::WideUnits(inArchive) > kLongestPath) {
        Skip(disk, "its path needs more than 1023 characters", folder);
        return false;
    }
    if (DiskLength(srcDir_ + name) + folder >= kDiskPathLimit) {
        Skip(disk, "its path on disk is longer than the system takes", folder);
        return false;
    }
    return true;
}

// The same name and kind merges for a folder and is a silent Duplicate for a file. Two folders
// with the same key but different names merge with a warning that is counted. An entry already in
// the archive of the same kind is allowed.
AddList::Claim AddList::Reserve(const std::string& name, bool folder, const std::string& disk) {
    std::string key = MatchKey(name);
    auto it = taken_.find(key);
    if (it != taken_.end()) {
        const Item& other = it->second;
        if (other.name == name && other.folder == folder) return folder ? Claim::Merged : Claim::Duplicate;
        if (other.folder && folder) {
            Warning(disk + ": differs only in case from " + other.disk +
                    ", which the archive cannot tell apart; its contents go into " + other.name);
            ++skipped_;
            return Claim::Merged;
        }
        Skip(disk, "differs only in case from " + other.disk + ", which the archive cannot tell apart");
        return Claim::Refused;
    }
    const Entry* there = index_.Find(subPath_.empty() ? name : subPath_ + "\\" + name);
    if (there && there->IsDir() != folder) {
        Skip(disk, std::string("the archive holds a ") + (there->IsDir() ? "folder" : "file") + " at " + there->path);
        return Claim::Refused;
    }
    taken_[key] = {name, disk, folder, 0, {}};
    return Claim::Taken;
}

// Example with base "a.pak": "a.pak" and "a.pak__" are named, while "a.pak_x" is not. The name and
// size tests only limit how often Identify is called; the file identity decides "self". "temp"
// needs at least one "_" and the archive's own folder.
bool AddList::IsArchiveOrTemp(const std::string& disk, const std::string& own, uint64_t size) {
    // The plugin's temporary file is the archive's name followed by "_"s.
    bool named = own.compare(0, archiveBase_.size(), archiveBase_) == 0 &&
                 own.find_first_not_of('_', archiveBase_.size()) == std::string::npos;
    os::FileId id;
    bool self = archiveExists_ && (named || size == archiveSize_) && os::Identify(disk, &id) && id == archiveId_;
    bool temp = !self && named && own.size() > archiveBase_.size() && os::Identify(FolderOf(disk), &id) &&
                id == archiveDirId_;
    if (self || temp) Message(disk + (self ? ": the archive itself; left out" : ": the archive's temporary file; left out"));
    return self || temp;
}

void AddList::Skip(const std::string& disk, const std::string& why, bool folder) {
    Warning(disk + ": " + why + (folder ? "; skipped with everything in it" : "; skipped"));
    ++skipped_;
}

// Checks each item again just before packing, keeping their order. A folder must still be a
// folder, and a file must open. OpensForReading can replace the default reason.
bool AddList::DropUnopenable() {
    std::vector<Item> kept;
    bool any = false;
    for (const Item& item : items_) {
        std::string why = "gone since pak looked";
        bool ok = item.folder ? os::Probe(item.disk, true).kind == os::Kind::Dir : os::OpensForReading(item.disk, &why);
        if (ok) {
            kept.push_back(item);
        } else {
            Skip(item.disk, why);
            any = true;
        }
    }
    items_.swap(kept);
    return any;
}

// Only files whose walk left before.exists false are looked up.
void AddList::LookUpVersions() {
    for (Item& item : items_)
        if (!item.folder && !item.before.exists) item.before = os::VersionOf(item.disk);
}

std::vector<std::string> AddList::Names() const {
    std::vector<std::string> names;
    for (const Item& item : items_) names.push_back(item.folder ? item.name + "\\" : item.name);
    return names;
}

// Folder items carry size 0, so only files add to the total.
uint64_t AddList::bytes() const {
    uint64_t total = 0;
    for (const Item& item : items_) total += item.size;
    return total;
}
