// Which conventions the loaded plugin follows. pak speaks those of the
// Windows host: "\" between components, MS-DOS times, Windows attributes. A
// library built for Linux file managers takes "\" as part of a name and
// reports Unix times and modes; pak refuses it rather than misread it.
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/os.h"
#include "cli/text.h"

namespace {

constexpr uint32_t kUnixTypeMask = 0xf000, kUnixRegular = 0x8000;

int WCX_API GoOn(char*, int) { return 1; }
int WCX_API GoOnW(WCHAR*, int) { return 1; }

constexpr int kNoScratch = -1;

// Packs one empty file from a private folder into a scratch archive there and
// reads its entry back; 0 when the entry came back.
int Probe(const Plugin& plugin, Entry* entry) {
    hostlib::ScratchDir dir;
    if (dir.path().empty()) return kNoScratch;
    std::string archive = dir / "probe.pak";
    int code = kNoScratch;
    if (os::CreateEmptyFile(dir / "probe")) {
        hostlib::SetProgress(plugin, nullptr, GoOn, GoOnW, kStrings);
        code = hostlib::Pack(plugin, archive, nullptr, dir.path() + os::kSep, NameList({"probe"}), PK_PACK_SAVE_PATHS,
                             kStrings);
        hostlib::SetProgress(plugin, nullptr, nullptr, nullptr, kStrings);
    }
    if (code == 0) {
        Listing listing;
        code = ReadListing(plugin, archive, &listing, kStrings);
        if (code == 0 && listing.entries.size() != 1) code = E_BAD_ARCHIVE;
        if (code == 0) *entry = listing.entries[0];
    }
    return code;
}

}  // namespace

bool SpeaksHostConventions(const Plugin& plugin, const Entry* sample) {
    // The Linux hosts' library puts a Unix file type into every FileAttr.
    if (sample && (sample->attributes & kUnixTypeMask) == 0) return true;
    static int known = -1;
    if (known >= 0) return known == 1;
    Entry entry;
    int code = Probe(plugin, &entry);
    std::string why;
    if (code == kNoScratch || (code != 0 && !(plugin.GetPackerCaps() & PK_CAPS_NEW))) {
        Warning("cannot tell which conventions the plugin follows (no scratch folder, or it cannot pack); "
                "taking those of the Windows host");
        known = 1;
        return true;
    } else if (code != 0) {
        why = "it could not pack a test file (" + ResultText(code) + ")";
    } else if ((entry.attributes & kUnixTypeMask) == kUnixRegular) {
        why = "it reports Unix modes and times and takes \"\\\" as part of a name, as Linux file managers expect";
    } else if (entry.path != "probe" || (entry.attributes & kUnixTypeMask) != 0) {
        why = "it reported a test file as \"" + entry.path + "\" with attributes " + std::to_string(entry.attributes);
    }
    known = why.empty() ? 1 : 0;
    if (known == 0)
        Message("this plugin does not follow the Windows host's conventions that pak speaks: " + why +
                "; use the library built for Windows hosts (pak.wcx)");
    return known == 1;
}
