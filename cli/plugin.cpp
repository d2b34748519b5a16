/*
 * Loads the plugin library, binds its exports and wraps its archive calls. Browser holds one open
 * archive handle and alternates Next, which reads a header, with Process, which acts on that
 * entry. ReadListing drives that walk with PK_SKIP to collect a Listing. ListingIndex and
 * FilesKept answer lookups and counts over a collected Listing, and the index keeps a reference to
 * it, so the Listing must outlive the index.
 */
#include "cli/plugin.h"

#include <string.h>

#include "cli/os.h"
#include "cli/path_rules.h"

bool LoadPlugin(const std::string& path, Plugin* p, std::string* error) {
    void* library = os::OpenLibrary(path, error);
    if (!library) return false;
    // missing is null when every lookup found its symbol; otherwise the error names the export
    // that was not found.
    const char* missing = BindWcxExports(*p, [&](const char* name) { return os::FindSymbol(library, name); });
    if (missing) *error = "it does not export " + std::string(missing);
    return !missing;
}

bool Entry::IsDir() const { return (attributes & 0x10) != 0; }  // the directory attribute

// One header buffer is reused by every Next call.
Browser::Browser(const Plugin& plugin) : plugin_(plugin), header_(new tHeaderData()) {}

Browser::~Browser() {
    // Only an archive that opened is closed.
    if (handle_) plugin_.CloseArchive(handle_);
}

int Browser::Open(const std::string& archive, int mode) {
    tOpenArchiveData data = {};
    // The copy gives ArcName the non-const char pointer it takes, and lives until OpenArchive
    // returns.
    std::string name = archive;
    data.ArcName = name.data();
    data.OpenMode = mode;
    handle_ = plugin_.OpenArchive(&data);
    if (handle_) return 0;
    // A null handle with OpenResult 0 still reports E_EOPEN, so a caller never sees 0 without a
    // handle.
    return data.OpenResult ? data.OpenResult : E_EOPEN;
}

int Browser::Next(Entry* entry) {
    int code = plugin_.ReadHeader(handle_, header_.get());
    if (code != 0) return code;
    const tHeaderData& h = *header_;
    // strnlen stops at the buffer's end, so a name that fills it without a NUL is still taken
    // whole.
    entry->path.assign(h.FileName, strnlen(h.FileName, sizeof h.FileName));
    entry->packed = uint32_t(h.PackSize);
    entry->unpacked = uint32_t(h.UnpSize);
    entry->dosTime = uint32_t(h.FileTime);
    entry->attributes = uint32_t(h.FileAttr);
    return 0;
}

int Browser::Process(int operation, const std::string& destination) {
    std::string name = destination;
    // An empty destination goes to the plugin as a null pointer.
    return plugin_.ProcessFile(handle_, operation, nullptr, name.empty() ? nullptr : name.data());
}

int ReadListing(const Plugin& plugin, const std::string& archive, Listing* listing) {
    Browser browser(plugin);
    if (int code = browser.Open(archive, PK_OM_LIST)) return code;
    Entry entry;
    // The code that ends the loop is kept in listing->end, and 0 is returned even when the listing
    // is cut short. Entries are appended to whatever listing->entries already holds, and Process
    // results are not checked.
    while ((listing->end = browser.Next(&entry)) == 0) {
        listing->entries.push_back(entry);
        browser.Process(PK_SKIP, "");
    }
    return 0;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    // Each name gets a NUL and the list one more: {"a","b"} gives "a\0b\0\0", and no names gives
    // "\0".
    for (const std::string& n : names) list.append(n).push_back('\0');
    list.push_back('\0');
    return list;
}

std::string PluginPath(const std::string& name) {
    std::string path = name;
    for (char& c : path)
        if (c == '/') c = '\\';
    size_t first = path.find_first_not_of('\\'), last = path.find_last_not_of('\\');
    // Surrounding backslashes are stripped after "/" becomes "\": "/a/b/" gives "a\b", and a name
    // made only of separators gives "".
    return first == std::string::npos ? "" : path.substr(first, last - first + 1);
}

ListingIndex::ListingIndex(const Listing& listing) : listing_(listing) {
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        // emplace leaves an existing key alone, so with duplicate paths the first entry's index is
        // kept.
        exact_.emplace(PluginPath(listing.entries[i].path), i);
        folded_.emplace(MatchKey(listing.entries[i].path), i);
    }
}

const Entry* ListingIndex::Find(const std::string& name) const {
    std::string path = PluginPath(name);
    if (path.empty()) return nullptr;
    auto exact = exact_.find(path);
    if (exact != exact_.end()) return &listing_.entries[exact->second];
    // Only when no path matches exactly does the case-folded key decide.
    auto folded = folded_.find(MatchKey(path));
    return folded == folded_.end() ? nullptr : &listing_.entries[folded->second];
}

uint64_t FilesKept(const Listing& listing, const std::unordered_set<std::string>& gone) {
    uint64_t kept = 0;
    for (const Entry& e : listing.entries) {
        if (e.IsDir()) continue;
        std::string key = MatchKey(e.path);
        bool removed = gone.count(key) != 0;
        // Every ancestor folder's key is checked as well: for "a\b\c" that means "a\b\c", then
        // "a", then "a\b". Folder entries themselves are never counted.
        for (size_t cut = key.find('\\'); !removed && cut != std::string::npos; cut = key.find('\\', cut + 1))
            removed = gone.count(key.substr(0, cut)) != 0;
        kept += !removed;
    }
    return kept;
}
