// The plugin's exports driven as a host drives them: a browsing sequence
// (OpenArchive, ReadHeader and ProcessFile in turn, CloseArchive), a whole
// listing, recognition, and the self-contained PackFiles and DeleteFiles with
// their name lists. Every string the exports take is passed as a writable
// copy, as the interface's char* and WCHAR* ask.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/wcxhead.h"

namespace hostlib {

constexpr uint32_t kDirectoryAttribute = 0x10;

// How a host's strings are meant, and so which exports carry them.
enum class Strings {
    // As they are, through the narrow exports (the system's code page).
    Narrow,
    // UTF-8, through the wide exports where the plugin has them, as hosts with
    // Unicode support do; through the narrow ones where it has not, converted
    // to the system's code page on Windows (on POSIX narrow strings are the
    // bytes themselves, so a path that is not UTF-8 takes the narrow export).
    Utf8,
};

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

// The entry a wide header block describes, its name in UTF-8.
Entry EntryOfWide(const tHeaderDataExW& h);

// What OpenResult holds before OpenArchive: the plugin writes it only when it fails.
constexpr int kOpenResultUnset = -1;

// OpenArchive on archive; *openResult, when given, gets OpenResult as the
// plugin left it.
WcxHandle OpenArchiveAt(const WcxExports& plugin, const std::string& archive, int mode, int* openResult = nullptr,
                        Strings strings = Strings::Narrow);

// The longest paths ReadHeader and ReadHeaderEx(W) report, in the units of
// their strings.
constexpr size_t kHeaderPathMax = 259, kHeaderExPathMax = 1023;

// The longest path a listing reports: one that long may have been cut short.
struct PathLimit {
    size_t max = kHeaderPathMax;
    bool wide = false;  // counted in UTF-16 units, else in narrow characters
    // Whether a listed path (UTF-8 with Strings::Utf8) reaches the limit.
    bool Reached(const std::string& path) const;
};

// One browsing sequence, closed when it goes out of scope.
class Browser {
public:
    explicit Browser(const WcxExports& plugin, Strings strings = Strings::Narrow)
        : plugin_(plugin), strings_(strings) {}
    ~Browser() { Close(); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // 0, or the code of a failed open: its OpenResult, E_EOPEN when it gave none.
    int Open(const std::string& archive, int mode = PK_OM_EXTRACT);
    // ReadHeader into a zero-filled Header (a host's own layout, or the
    // interface's): 0 with *entry filled, or the code that ends the listing
    // (E_END_ARCHIVE when nothing is open). With UTF-8 strings the listing
    // goes through ReadHeaderExW where the plugin has it, which counts a path's
    // room in characters whatever their bytes; on POSIX a stored name that is
    // not UTF-8 is then taken as its bytes through ReadHeaderEx.
    template <class Header = tHeaderData>
    int Next(Entry* entry) {
        if (!handle_) return E_END_ARCHIVE;
        if (strings_ == Strings::Utf8) return NextUtf8(entry);
        Header header;
        memset(&header, 0, sizeof header);
        int code = plugin_.ReadHeader(handle_, reinterpret_cast<tHeaderData*>(&header));
        if (code == 0) *entry = EntryOf(header);
        return code;
    }
    // The longest path Next reports.
    PathLimit Limit() const;
    // ProcessFile on the entry Next reported; none stays none.
    int Process(int operation, const char* destPath, const char* destName);
    int Skip() { return Process(PK_SKIP, nullptr, nullptr); }
    // CloseArchive now; its result, or 0 when nothing is open.
    int Close();
    WcxHandle handle() const { return handle_; }

private:
    int NextUtf8(Entry* entry);
    void TakeStoredBytes(Entry* entry);

    const WcxExports& plugin_;
    Strings strings_;
    WcxHandle handle_ = nullptr;
    std::string archive_;
    size_t listed_ = 0;  // entries Next reported
    // A second listing of the same archive through ReadHeaderEx, opened when
    // a name is not UTF-8, and the entries it has read.
    WcxHandle bytes_ = nullptr;
    size_t bytesListed_ = 0;
};

// A whole listing: the entries read and the code that ended it.
struct Listing {
    std::vector<Entry> entries;
    int end = E_END_ARCHIVE;
    PathLimit limit;  // as Browser::Limit
    bool CutShort() const { return end != E_END_ARCHIVE; }
};
// Lists every entry, skipping each: 0, or the code of a failed open.
int ReadListing(const WcxExports& plugin, const std::string& archive, Listing* listing,
                Strings strings = Strings::Narrow);
// The paths of a listing, in order; none when the archive does not open.
std::vector<std::string> ListedPaths(const WcxExports& plugin, const std::string& archive,
                                     Strings strings = Strings::Narrow);

// CanYouHandleThisFile.
int CanHandle(const WcxExports& plugin, const std::string& file, Strings strings = Strings::Narrow);

// Names as PackFiles and DeleteFiles take them: each ended by a NUL, the list
// by another; data() of the result is what the exports take.
std::string NameList(const std::vector<std::string>& names);
std::string NameList(std::initializer_list<const char*> names);

// PackFiles; subPath none for the archive's top.
// A string that the system's code page cannot hold makes them fail with
// E_ECREATE (Pack) or E_EOPEN (Delete) before the plugin is called.
int Pack(const WcxExports& plugin, const std::string& archive, const char* subPath, const std::string& srcPath,
         const std::string& nameList, int flags, Strings strings = Strings::Narrow);
int Delete(const WcxExports& plugin, const std::string& archive, const std::string& nameList,
           Strings strings = Strings::Narrow);

// Registers the progress callbacks for handle (INVALID_HANDLE_VALUE's -1 or
// none for the self-contained calls): the narrow one always, the wide one
// too with UTF-8 strings where the plugin takes it, so that each call reports
// in the kind of strings it was made with.
void SetProgress(const WcxExports& plugin, WcxHandle handle, tProcessDataProc narrow, tProcessDataProcW wide,
                 Strings strings);

}  // namespace hostlib
