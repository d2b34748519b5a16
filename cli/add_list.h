// The names pak add hands to PackFiles, built from the disk, and everything
// it leaves out, each named on stderr.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/os.h"
#include "cli/listing.h"

class AddList {
public:
    // One name for PackFiles: a folder's ends with "\".
    struct Item {
        std::string name, disk;
        bool folder;
        uint64_t size;
        os::Version before;  // a file's, when pak looked at it
        std::string OwnName() const { return name.substr(name.find_last_of('\\') + 1); }
    };

    // srcDir ends with the system's separator; subPath is the archive folder
    // the names go to ("" for the top); existing is the archive's listing.
    AddList(const std::string& archive, const std::string& srcDir, const std::string& subPath, const Listing& existing);

    // One PATH argument, split into its components (none for SRCDIR itself):
    // its parents as folders, then the file, or the folder and everything in
    // it. False when it does not exist.
    bool AddPath(const std::vector<std::string>& parts);
    // Leaves out items that PackFiles could not open after all (gone since
    // the walk, or unreadable), naming each; false when none was found.
    bool DropUnopenable();
    // Looks up the version of each file whose walk did not tell it.
    void LookUpVersions();

    const std::vector<Item>& items() const { return items_; }
    std::vector<std::string> Names() const;
    uint64_t bytes() const;
    // Names left out or merged: each was told on stderr.
    size_t skipped() const { return skipped_; }

private:
    bool Folder(const std::string& name, const std::string& disk);
    void File(const std::string& name, const std::string& disk, const os::Info& info);
    void Walk(const std::string& name, const std::string& disk);
    bool Fits(const std::string& name, bool folder, const std::string& disk);
    // Whether name is new (Taken), a folder already taken, maybe in another
    // case (Merged: its contents go there), the very name again (Duplicate),
    // or clashes with a name taken or an entry of the other kind (Refused).
    enum class Claim { Taken, Merged, Duplicate, Refused };
    Claim Reserve(const std::string& name, bool folder, const std::string& disk);
    bool IsArchiveOrTemp(const std::string& disk, const std::string& name, uint64_t size);
    void Skip(const std::string& disk, const std::string& why, bool folder = false);

    std::string srcDir_, subPath_, archiveBase_;
    bool archiveExists_;
    os::FileId archiveId_, archiveDirId_;
    uint64_t archiveSize_;
    ListingIndex index_;
    std::unordered_map<std::string, Item> taken_;  // by match key
    std::vector<Item> items_;
    size_t skipped_ = 0;
};
