// Where pak extract puts what the plugin writes. Folders are walked from the
// destination without following links and held while in use; each file is
// written by the plugin as a new file in a private staging folder and then
// renamed onto its name, which replaces whatever stood there (file, link,
// FIFO) without writing through it. A staging folder of a run that was
// killed is removed by the next run that stages in that folder. One
// implementation per platform
// (dest_posix.cpp, dest_win.cpp).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/text.h"

class Destination {
public:
    Destination();
    ~Destination();  // removes the staging folders
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Below dir, which is made with its parents if missing; the file archive
    // is never replaced.
    bool Open(const std::string& dir, const std::string& archive, std::string* error);
    // Only a private scratch folder: files are staged and discarded (--test).
    bool OpenScratch(std::string* error);
    // For another thread of the same run: below the very folder first holds
    // (held again, not looked up by name), with its own staging folders, and
    // sharing what the run has placed, so that a second entry landing on a
    // path is refused whichever thread wrote the first.
    bool OpenBeside(const Destination& first, std::string* error);
    // Whether Destinations may work at once on several threads.
    static bool SeveralAtOnce();

    // Makes or opens the folders parts[0..count) below the destination; the
    // last of them is where Stage and Place work.
    bool Enter(const std::vector<std::string>& parts, size_t count, std::string* error);
    // The DestName under which the plugin writes the next file: a new name in
    // a staging folder on the same mount as the folder entered, made in the
    // highest folder on that mount from the destination down that pak may
    // write.
    bool Stage(std::string* destName, std::string* error);
    // Puts the staged file at name in the folder entered. Refuses a folder, a
    // read-only file, the archive, and a file this run has already placed
    // there (a second entry landing on one path), leaving them as they are.
    // One Place of a run at a time, whatever the thread.
    bool Place(const std::string& name, std::string* error);
    // Removes the staged file; what stands at the name is left untouched.
    void Discard();

    // A folder's last-write time, a DOS date and time in local time; set by
    // Finish, after the folder's contents are written.
    void KeepFolderTime(const std::vector<std::string>& parts, uint32_t dosTime);
    void Finish();

    struct Impl;

private:
    // Walks to the folder again without following links and sets its time.
    void SetFolderTime(const std::vector<std::string>& parts, const DosTime& time);
    // Removes the staging folders: before folder times are set, since a
    // staging folder may lie in a folder extracted.
    void RemoveStages();
    // Removes the staging folders and lets go of the folders held.
    void Close();

    std::unique_ptr<Impl> impl_;
    std::vector<std::pair<std::vector<std::string>, uint32_t>> folderTimes_;
};
