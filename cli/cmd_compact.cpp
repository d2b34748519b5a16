// pak compact and pak info: how much of an archive is its entries' data and
// directory, and how much dead space changes made in place left; compacting
// rebuilds the archive with its entries back to back.
#include <stdio.h>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/os.h"
#include "cli/text.h"

namespace {

// Record sizes of the directory, without the name bytes and their NUL: the
// root, a folder, a file.
constexpr uint64_t kRootRecord = 36, kFolderRecord = 40, kFileRecord = 60;
constexpr uint64_t kHeaderSize = 48;

struct Sizes {
    uint64_t file = 0, data = 0, directory = 0;
    size_t files = 0, folders = 0;
    // What is neither header, data nor directory.
    uint64_t Dead() const {
        uint64_t live = kHeaderSize + data + directory;
        return file > live ? file - live : 0;
    }
};

// The directory's size counted from the listed names; a name the plugin
// shows otherwise than stored (a device name as _CON) may differ by a byte.
Sizes SizesOf(const Listing& listing, uint64_t fileSize) {
    Sizes s;
    s.file = fileSize;
    s.directory = kRootRecord;
    for (const Entry& e : listing.entries) {
        size_t cut = e.path.find_last_of('\\');
        uint64_t name = e.path.size() - (cut == std::string::npos ? 0 : cut + 1) + 1;
        if (e.IsDir()) {
            ++s.folders;
            s.directory += kFolderRecord + name;
        } else {
            ++s.files;
            s.data += e.packed;
            s.directory += kFileRecord + name;
        }
    }
    return s;
}

bool Measure(const Plugin& plugin, const std::string& archive, Listing* listing, Sizes* sizes) {
    os::Info info = os::Probe(archive, true);
    if (info.kind != os::Kind::File) {
        Message(archive + ": no such archive");
        return false;
    }
    if (!ListOrSay(plugin, archive, listing)) return false;
    *sizes = SizesOf(*listing, info.size);
    return true;
}

}  // namespace

int CmdInfo(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    Listing listing;
    Sizes s;
    if (!Measure(plugin, archive, &listing, &s)) return kExitFailed;
    printf("%s: %llu bytes; %zu files, %zu folders\n", archive.c_str(), (unsigned long long)s.file, s.files,
           s.folders);
    printf("  live: %llu bytes (data %llu, directory about %llu, header %llu)\n",
           (unsigned long long)(kHeaderSize + s.data + s.directory), (unsigned long long)s.data,
           (unsigned long long)s.directory, (unsigned long long)kHeaderSize);
    printf("  dead: about %llu bytes (%.1f%%), left by changes made in place; pak compact gives them back\n",
           (unsigned long long)s.Dead(), s.file ? 100.0 * double(s.Dead()) / double(s.file) : 0.0);
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int CmdCompact(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    if (!(plugin.GetPackerCaps() & PK_CAPS_MODIFY)) {
        Message("the plugin cannot change archives");
        return kExitFailed;
    }
    Listing before;
    Sizes was;
    if (!Measure(plugin, archive, &before, &was)) return kExitFailed;
    if (Interrupted()) return Cancelled();
    // An empty list adds nothing: the plugin rebuilds the archive as it is.
    int r = hostlib::Pack(plugin, archive, nullptr, os::CurrentDir(), NameList(std::vector<std::string>{}),
                          PK_PACK_SAVE_PATHS, kStrings);
    if (r == E_EABORTED) {
        Message("cancelled; " + archive + " is unchanged");
        return kExitCancelled;
    }
    if (r != 0) {
        Message(archive + ": not compacted (" + ResultText(r) + "); it is unchanged");
        return kExitFailed;
    }
    Listing after;
    Sizes now;
    if (!Measure(plugin, archive, &after, &now)) return kExitFailed;
    if (after.entries.size() != before.entries.size()) {
        Message(archive + ": the entries changed meanwhile (another program changed the archive)");
        return kExitFailed;
    }
    uint64_t gave = was.file > now.file ? was.file - now.file : 0;
    printf("%s: %llu bytes given back (%llu -> %llu bytes)\n", archive.c_str(), (unsigned long long)gave,
           (unsigned long long)was.file, (unsigned long long)now.file);
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}
