// The plugin's exports driven as a host drives them: a browsing sequence
// (OpenArchive, ReadHeader and ProcessFile in turn, CloseArchive), a whole
// listing, recognition, and the self-contained PackFiles and DeleteFiles with
// their name lists. Every string the exports take is passed as a writable
// copy, as the interface's char* asks.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/wcxhead.h"

namespace hostlib {

constexpr uint32_t kDirectoryAttribute = 0x10;

// One entry as ReadHeader describes it. What fileTime and attributes mean
// depends on the conventions the plugin follows: an MS-DOS date and time and
// Windows attributes for the Windows host, a Unix time and mode for Linux
// file managers.
struct Entry {
    std::string path;
    uint32_t packed = 0, unpacked = 0, fileTime = 0, attributes = 0;
    bool IsDir() const { return (attributes & kDirectoryAttribute) != 0; }
};

// The entry a header block describes, whatever its layout, as long as it has
// the interface's field names. FileName may fill its field without a NUL.
template <class Header>
Entry EntryOf(const Header& h) {
    Entry e;
    e.path.assign(h.FileName, strnlen(h.FileName, sizeof h.FileName));
    e.packed = uint32_t(h.PackSize);
    e.unpacked = uint32_t(h.UnpSize);
    e.fileTime = uint32_t(h.FileTime);
    e.attributes = uint32_t(h.FileAttr);
    return e;
}

// What OpenResult holds before OpenArchive: the plugin writes it only when it fails.
constexpr int kOpenResultUnset = -1;

// OpenArchive on archive; *openResult, when given, gets OpenResult as the
// plugin left it.
WcxHandle OpenArchiveAt(const WcxExports& plugin, const std::string& archive, int mode, int* openResult = nullptr);

// One browsing sequence, closed when it goes out of scope.
class Browser {
public:
    explicit Browser(const WcxExports& plugin) : plugin_(plugin) {}
    ~Browser() { Close(); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // 0, or the code of a failed open: its OpenResult, E_EOPEN when it gave none.
    int Open(const std::string& archive, int mode = PK_OM_EXTRACT);
    // ReadHeader into a zero-filled Header (a host's own layout, or the
    // interface's): 0 with *entry filled, or the code that ends the listing
    // (E_END_ARCHIVE when nothing is open).
    template <class Header = tHeaderData>
    int Next(Entry* entry) {
        if (!handle_) return E_END_ARCHIVE;
        Header header;
        memset(&header, 0, sizeof header);
        int code = plugin_.ReadHeader(handle_, reinterpret_cast<tHeaderData*>(&header));
        if (code == 0) *entry = EntryOf(header);
        return code;
    }
    // ProcessFile on the entry Next reported; none stays none.
    int Process(int operation, const char* destPath, const char* destName);
    int Skip() { return Process(PK_SKIP, nullptr, nullptr); }
    // CloseArchive now; its result, or 0 when nothing is open.
    int Close();
    WcxHandle handle() const { return handle_; }

private:
    const WcxExports& plugin_;
    WcxHandle handle_ = nullptr;
};

// A whole listing: the entries read and the code that ended it.
struct Listing {
    std::vector<Entry> entries;
    int end = E_END_ARCHIVE;
    bool CutShort() const { return end != E_END_ARCHIVE; }
};
// Lists every entry, skipping each: 0, or the code of a failed open.
int ReadListing(const WcxExports& plugin, const std::string& archive, Listing* listing);
// The paths of a listing, in order; none when the archive does not open.
std::vector<std::string> ListedPaths(const WcxExports& plugin, const std::string& archive);

// CanYouHandleThisFile.
int CanHandle(const WcxExports& plugin, const std::string& file);

// Names as PackFiles and DeleteFiles take them: each ended by a NUL, the list
// by another; data() of the result is what the exports take.
std::string NameList(const std::vector<std::string>& names);
std::string NameList(std::initializer_list<const char*> names);

// PackFiles; subPath none for the archive's top.
int Pack(const WcxExports& plugin, const std::string& archive, const char* subPath, const std::string& srcPath,
         const std::string& nameList, int flags);
int Delete(const WcxExports& plugin, const std::string& archive, const std::string& nameList);

}  // namespace hostlib
