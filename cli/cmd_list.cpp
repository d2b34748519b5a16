// pak list and pak check: the listing and recognition by content.
#include <stdio.h>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/names.h"
#include "cli/os.h"

std::string OpenFailure(const std::string& archive, int openResult) {
    os::Kind kind = os::Probe(archive, true).kind;
    if (kind == os::Kind::None) return archive + ": no such file";
    if (kind == os::Kind::Dir) return archive + ": is a folder, not an archive";
    if (openResult == E_EOPEN) return archive + ": cannot be opened (no permission?)";
    if (openResult == E_UNKNOWN_FORMAT) return archive + ": not a PAK archive (no \"G3V0\" header)";
    return archive + ": " + ResultText(openResult);
}

namespace {

std::string CutShortText(const std::string& archive, size_t read, int code) {
    std::string what = code == E_BAD_ARCHIVE ? "the directory is damaged or cut short"
                                             : "the listing stopped: " + ResultText(code);
    return archive + ": " + what + "; " + std::to_string(read) + (read == 1 ? " entry" : " entries") + " read";
}

void PrintText(const Entry& e) {
    DosTime t = DecodeDosTime(e.dosTime);
    printf("%s %10u %10u  %04d-%02d-%02d %02d:%02d:%02d  %s\n", AttributeLetters(e.attributes).c_str(), e.packed,
           e.unpacked, t.year, t.month, t.day, t.hour, t.minute, t.second, e.path.c_str());
}

void PrintJson(const Entry& e, bool first) {
    DosTime t = DecodeDosTime(e.dosTime);
    printf("%s\n  {\"path\": %s, \"directory\": %s, \"packed_size\": %u, \"unpacked_size\": %u, "
           "\"modified\": \"%04d-%02d-%02dT%02d:%02d:%02d\", \"dos_time\": %u, \"attributes\": %u, "
           "\"attribute_letters\": \"%s\"}",
           first ? "" : ",", JsonString(e.path).c_str(), e.IsDir() ? "true" : "false", e.packed, e.unpacked, t.year,
           t.month, t.day, t.hour, t.minute, t.second, e.dosTime, e.attributes, AttributeLetters(e.attributes).c_str());
}

}  // namespace

bool ListOrSay(const Plugin& plugin, const std::string& archive, Listing* listing, bool keepCutShort) {
    if (int code = ReadListing(plugin, archive, listing)) {
        Message(OpenFailure(archive, code));
        return false;
    }
    if (!listing->CutShort()) return true;
    Message(CutShortText(archive, listing->entries.size(), listing->end));
    return keepCutShort;
}

int CmdList(const Plugin& plugin, const Args& args) {
    const std::string& archive = args.positional[0];
    Browser browser(plugin);
    if (int code = browser.Open(archive, PK_OM_LIST)) {
        Message(OpenFailure(archive, code));
        return kExitFailed;
    }
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    bool json = args.Has("--json");
    if (json) fputs("[", stdout);
    Entry entry;
    size_t count = 0;
    int code;
    while ((code = browser.Next(&entry)) == 0) {
        json ? PrintJson(entry, count == 0) : PrintText(entry);
        browser.Process(PK_SKIP, "");
        ++count;
    }
    if (json) fputs(count ? "\n]\n" : "]\n", stdout);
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
        // Only regular files are offered to the plugin: a pipe would block it.
        int code = E_UNKNOWN_FORMAT;
        if (os::Probe(file, true).kind == os::Kind::File) {
            std::string name = file;
            if (plugin.CanYouHandleThisFile(name.data())) {
                printf("%s: archive\n", file.c_str());
                continue;
            }
            // Why not: what a full open says, in the words of pak list.
            Browser browser(plugin);
            code = browser.Open(file, PK_OM_LIST);
            if (code == 0) code = E_UNKNOWN_FORMAT;
        }
        std::string why = OpenFailure(file, code);
        printf("%s\n", why.c_str());
        result = kExitFailed;
    }
    return result;
}
