// The plugin as pak sees it: its ten exports, loaded at run time, and a
// browsing sequence over one archive.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/wcxhead.h"

struct Plugin {
    OpenArchiveFn OpenArchive;
    ReadHeaderFn ReadHeader;
    ProcessFileFn ProcessFile;
    CloseArchiveFn CloseArchive;
    PackFilesFn PackFiles;
    DeleteFilesFn DeleteFiles;
    GetPackerCapsFn GetPackerCaps;
    SetChangeVolProcFn SetChangeVolProc;
    SetProcessDataProcFn SetProcessDataProc;
    CanYouHandleThisFileFn CanYouHandleThisFile;
};

// Loads the plugin file and binds every export; on failure says why.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);

// One entry as ReadHeader describes it.
struct Entry {
    std::string path;
    uint32_t packed = 0, unpacked = 0, dosTime = 0, attributes = 0;
    bool IsDir() const;
};

// OpenArchive ... CloseArchive, closed when it goes out of scope.
class Browser {
public:
    explicit Browser(const Plugin& plugin);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // 0, or the OpenResult of a failed open.
    int Open(const std::string& archive, int mode = PK_OM_EXTRACT);
    // ReadHeader: 0 with *entry filled, E_END_ARCHIVE, or any other code the
    // plugin gives to end a listing early.
    int Next(Entry* entry);
    // ProcessFile on the entry Next reported.
    int Process(int operation, const std::string& destination);
    WcxHandle handle() const { return handle_; }

private:
    const Plugin& plugin_;
    WcxHandle handle_ = nullptr;
    std::unique_ptr<tHeaderData> header_;
};

// A whole listing: the entries read and the code that ended it.
struct Listing {
    std::vector<Entry> entries;
    int end = E_END_ARCHIVE;
    bool CutShort() const { return end != E_END_ARCHIVE; }
};
// 0, or the OpenResult of a failed open.
int ReadListing(const Plugin& plugin, const std::string& archive, Listing* listing);
