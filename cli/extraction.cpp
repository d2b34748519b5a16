/*
 * Extracts the selected entries one at a time through one browsing handle. Take first looks for a
 * cancel and checks that the path is safe. It makes folders itself and hands files on to File.
 * File stages each file under a scratch name, lets the plugin extract into it, and then places it
 * onto its real name or discards it. Say sends each message either to the list given to Tell or
 * straight out, and Fail also counts the failure in tally.
 */
#include "cli/extraction.h"

#include <stdlib.h>

#include "cli/console.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"

bool Extraction::Take(const Entry& e) {
    // Folders are pak's own work, so a cancel is looked for here too.
    if (Interrupted()) {
        // Every way out of Take calls either Skip or Process on browser_ exactly once, directly or
        // through File, so the handle moves past each entry once.
        browser_.Skip();
        Say("cancelled before " + e.path + "; it and the entries after it were not extracted");
        tally.cancelled = true;
        return false;
    }
    // A path that reaches the plugin's reporting limit only gets a warning; it is still extracted.
    if (browser_.Limit().Reached(e.path))
        Say("warning: " + e.path + ": as long as the plugin reports a path (" + std::to_string(browser_.Limit().max) +
            " characters): it may have been cut short");
    std::vector<std::string> parts;
    std::string error;
    // A refused path is counted as a failure but, like a folder, does not stop the run: Take still
    // returns true.
    if (const char* why = SplitSafe(e.path, &parts)) error = "refused: " + std::string(why);
    if (error.empty() && !e.IsDir()) return File(e, parts);
    browser_.Skip();
    // In test mode no folder is made, and the folder's time is kept only after Enter has
    // succeeded.
    if (error.empty() && !test_ && dest_.Enter(parts, parts.size(), &error)) dest_.KeepFolderTime(parts, e.fileTime);
    if (!error.empty()) Fail(e.path, error);
    return true;
}

bool Extraction::File(const Entry& e, const std::vector<std::string>& parts) {
    std::string destName, error;
    // Entering parts.size() - 1 components makes only the parent folders: for a\b\c.txt that is a
    // and b. In test mode only Stage runs.
    if ((!test_ && !dest_.Enter(parts, parts.size() - 1, &error)) || !dest_.Stage(&destName, &error)) {
        browser_.Skip();
        Fail(e.path, error);
        return true;
    }
    beginFile_(e.path);
    int r = browser_.Process(PK_EXTRACT, nullptr, destName.c_str());
    // Outside test mode a successful extraction is placed onto the last component. In test mode it
    // falls through to Discard, so nothing stays.
    if (r == 0 && !test_) {
        if (dest_.Place(parts.back(), &error)) ++tally.done;
        else Fail(e.path, error);
        return true;
    }
    dest_.Discard();
    // In test mode nothing was going to be written at the entry's name, so the suffix is left off.
    const char* untouched = test_ ? "" : "; nothing was written at its name";
    // Here r is 0 only in test mode: the entry read back whole and its scratch file has just been
    // discarded.
    if (r == 0) {
        ++tally.done;
    } else if (r == E_EABORTED) {
        Say("cancelled: " + e.path + " was cut short" + untouched);
        tally.cancelled = true;
        return false;
    } else {
        Fail(e.path, ResultText(r) + untouched);
    }
    return true;
}

void Extraction::Say(const std::string& text) {
    // lines_ is set through Tell and, when set, collects the text instead of printing it, so the
    // messages can come out later in the entries' order.
    if (lines_) lines_->push_back(text);
    else Message(text);
}

void Extraction::Fail(const std::string& path, const std::string& why) {
    Say(path + ": " + why);
    ++tally.failed;
}

int ExtractThreads() {
    // For example, PAK_THREADS of "12" is cut to kSlots, while "0", "-3" or "4x" fall through to
    // the processor count, which is cut the same way.
    const int most = int(Progress::kSlots);
    const char* setting = getenv("PAK_THREADS");
    if (setting && *setting) {
        char* end = nullptr;
        long n = strtol(setting, &end, 10);
        // end must reach the terminating zero, so trailing text such as "4x" refuses the whole
        // setting.
        if (*end == 0 && n >= 1) return n < most ? int(n) : most;
    }
    int usable = os::UsableProcessors();
    return usable < most ? usable : most;
}
