#include "hostlib/calls.h"

#include "hostlib/wide.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace hostlib {

namespace {

// A writable copy of a string, or none for none.
class Arg {
public:
    explicit Arg(const char* text) : none_(text == nullptr), text_(text ? text : "") {}
    explicit Arg(const std::string& text) : none_(false), text_(text) {}
    char* get() { return none_ ? nullptr : text_.data(); }

private:
    bool none_;
    std::string text_;
};

// The same as a wide string, converted from UTF-8; ok() false when it is not.
class WideArg {
public:
    explicit WideArg(const char* text) : none_(text == nullptr), ok_(!text || Utf8ToWide(text, &text_)) {}
    explicit WideArg(const std::string& text) : none_(false), ok_(Utf8ToWide(text, &text_)) {}
    bool ok() const { return ok_; }
    WCHAR* get() { return none_ ? nullptr : text_.data(); }

private:
    WideString text_;  // first: the others fill it
    bool none_, ok_;
};

// A UTF-8 string for a narrow export: in the system's code page; ok() false
// when that cannot hold it.
class SystemArg {
public:
    explicit SystemArg(const char* text)
        : none_(text == nullptr), ok_(!text || Utf8ToSystem(text, &text_)) {}
    explicit SystemArg(const std::string& text) : none_(false), ok_(Utf8ToSystem(text, &text_)) {}
    bool ok() const { return ok_; }
    char* get() { return none_ ? nullptr : text_.data(); }

private:
    std::string text_;  // first: the others fill it
    bool none_, ok_;
};

// The archive's path as the plugin gets it with UTF-8 strings: on Windows
// whole, as file managers hand it over, since only an absolute path can take
// the "\\?\" form that a path past MAX_PATH needs.
std::string ArchivePath(const std::string& path, Strings strings) {
#if defined(_WIN32)
    WideString wide;
    if (strings == Strings::Utf8 && Utf8ToWide(path, &wide)) {
        std::wstring named(wide.begin(), wide.end()), full(32768, L'\0');
        DWORD n = GetFullPathNameW(named.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (n > 0 && n < full.size()) return WideToUtf8(WideView(full.data(), n));
    }
#else
    (void)strings;
#endif
    return path;
}

// Whether all of args convert for the wide export fn.
template <class Fn, class... Wide>
bool UseWide(Strings strings, Fn fn, Wide&... args) {
    return strings == Strings::Utf8 && fn && (args.ok() && ...);
}

// One header through read into a zero-filled Header; a narrow name is in the
// system's code page.
template <class Header, class Read>
int ReadInto(Read read, WcxHandle handle, Entry* entry) {
    Header header;
    memset(&header, 0, sizeof header);
    int code = read(handle, &header);
    if (code != 0) return code;
    if constexpr (sizeof header.FileName[0] == 1) {
        *entry = EntryOf(header);
        entry->path = SystemToUtf8(entry->path);
    } else {
        *entry = EntryOfWide(header);
    }
    return 0;
}

}  // namespace

Entry EntryOfWide(const tHeaderDataExW& h) {
    Entry e;
    e.path = WideToUtf8(WideView(h.FileName, WideLength(h.FileName, std::size(h.FileName))));
    e.packed = uint32_t(h.PackSize);
    e.unpacked = uint32_t(h.UnpSize);
    e.fileTime = uint32_t(h.FileTime);
    e.attributes = uint32_t(h.FileAttr);
    return e;
}

WcxHandle OpenArchiveAt(const WcxExports& plugin, const std::string& archive, int mode, int* openResult,
                        Strings strings) {
    const std::string path = ArchivePath(archive, strings);
    WideArg wide(path);
    if (UseWide(strings, plugin.OpenArchiveW, wide)) {
        tOpenArchiveDataW data = {};
        data.ArcName = wide.get();
        data.OpenMode = mode;
        data.OpenResult = kOpenResultUnset;
        WcxHandle handle = plugin.OpenArchiveW(&data);
        if (openResult) *openResult = data.OpenResult;
        return handle;
    }
    Arg plain(archive);
    SystemArg converted(path);
    if (strings == Strings::Utf8 && !converted.ok() && wide.ok()) {
        if (openResult) *openResult = E_EOPEN;  // not a name the narrow export can take
        return nullptr;
    }
    tOpenArchiveData data = {};
    data.ArcName = strings == Strings::Utf8 && converted.ok() ? converted.get() : plain.get();
    data.OpenMode = mode;
    data.OpenResult = kOpenResultUnset;
    WcxHandle handle = plugin.OpenArchive(&data);
    if (openResult) *openResult = data.OpenResult;
    return handle;
}

int Browser::Open(const std::string& archive, int mode) {
    Close();
    archive_ = archive;
    int result = kOpenResultUnset;
    handle_ = OpenArchiveAt(plugin_, archive, mode, &result, strings_);
    if (handle_) return 0;
    return result == kOpenResultUnset || result == 0 ? E_EOPEN : result;
}

// Only the wide listing holds every name on Windows, and every path of up to
// its room however many bytes its characters take.
int Browser::NextUtf8(Entry* entry) {
    if (plugin_.ReadHeaderExW) {
        int code = ReadInto<tHeaderDataExW>(plugin_.ReadHeaderExW, handle_, entry);
        if (code == 0) ++listed_;
#if !defined(_WIN32)
        if (code == 0 && entry->path.find(kReplacementUtf8) != std::string::npos) TakeStoredBytes(entry);
#endif
        return code;
    }
    if (plugin_.ReadHeaderEx) return ReadInto<tHeaderDataEx>(plugin_.ReadHeaderEx, handle_, entry);
    return ReadInto<tHeaderData>(plugin_.ReadHeader, handle_, entry);
}

// On POSIX a stored name that is not UTF-8 shows in the wide listing with
// U+FFFD for its bytes, and two such names alike: the narrow listing of a
// second handle, kept in step, gives its bytes. Taken only when they show as
// the wide name did, so a step out of line changes nothing.
void Browser::TakeStoredBytes(Entry* entry) {
    if (!plugin_.ReadHeaderEx) return;
    if (!bytes_) {
        tOpenArchiveData data = {};
        Arg name(archive_);
        data.ArcName = name.get();
        data.OpenMode = PK_OM_LIST;
        bytes_ = plugin_.OpenArchive(&data);
        bytesListed_ = 0;
        if (!bytes_) return;
    }
    Entry stored;
    while (bytesListed_ < listed_) {
        if (ReadInto<tHeaderDataEx>(plugin_.ReadHeaderEx, bytes_, &stored) != 0) {
            plugin_.CloseArchive(bytes_);
            bytes_ = nullptr;
            return;
        }
        ++bytesListed_;
    }
    if (bytesListed_ == listed_ && Utf8Shown(stored.path) == entry->path) entry->path = stored.path;
}

PathLimit Browser::Limit() const {
    PathLimit limit;
    if (strings_ != Strings::Utf8 || !(plugin_.ReadHeaderEx || plugin_.ReadHeaderExW)) return limit;
    limit.max = kHeaderExPathMax;
    limit.wide = plugin_.ReadHeaderExW != nullptr;
    return limit;
}

bool PathLimit::Reached(const std::string& path) const {
    WideString units;
    std::string narrow;
    if (wide && Utf8ToWide(path, &units)) return units.size() >= max;
    if (!wide && Utf8ToSystem(path, &narrow)) return narrow.size() >= max;
    return path.size() >= max;
}

int Browser::Process(int operation, const char* destPath, const char* destName) {
    WideArg widePath(destPath), wideName(destName);
    if (UseWide(strings_, plugin_.ProcessFileW, widePath, wideName))
        return plugin_.ProcessFileW(handle_, operation, widePath.get(), wideName.get());
    if (strings_ == Strings::Utf8) {
        SystemArg path(destPath), name(destName);
        if (path.ok() && name.ok()) return plugin_.ProcessFile(handle_, operation, path.get(), name.get());
        if (widePath.ok() && wideName.ok()) return operation == PK_EXTRACT ? E_ECREATE : E_EOPEN;
    }
    Arg path(destPath), name(destName);
    return plugin_.ProcessFile(handle_, operation, path.get(), name.get());
}

int Browser::Close() {
    if (bytes_) plugin_.CloseArchive(bytes_);
    bytes_ = nullptr;
    listed_ = bytesListed_ = 0;
    if (!handle_) return 0;
    int result = plugin_.CloseArchive(handle_);
    handle_ = nullptr;
    return result;
}

int ReadListing(const WcxExports& plugin, const std::string& archive, Listing* listing, Strings strings) {
    Browser browser(plugin, strings);
    if (int code = browser.Open(archive, PK_OM_LIST)) return code;
    listing->limit = browser.Limit();
    Entry entry;
    while ((listing->end = browser.Next(&entry)) == 0) {
        listing->entries.push_back(entry);
        browser.Skip();
    }
    return 0;
}

std::vector<std::string> ListedPaths(const WcxExports& plugin, const std::string& archive, Strings strings) {
    Listing listing;
    ReadListing(plugin, archive, &listing, strings);
    std::vector<std::string> paths;
    for (const Entry& e : listing.entries) paths.push_back(e.path);
    return paths;
}

int CanHandle(const WcxExports& plugin, const std::string& file, Strings strings) {
    const std::string path = ArchivePath(file, strings);
    WideArg wide(path);
    if (UseWide(strings, plugin.CanYouHandleThisFileW, wide)) return plugin.CanYouHandleThisFileW(wide.get());
    SystemArg converted(path);
    if (strings == Strings::Utf8 && converted.ok()) return plugin.CanYouHandleThisFile(converted.get());
    if (strings == Strings::Utf8 && wide.ok()) return 0;
    Arg name(file);
    return plugin.CanYouHandleThisFile(name.get());
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list.append(n).push_back('\0');
    list.push_back('\0');
    return list;
}

std::string NameList(std::initializer_list<const char*> names) {
    return NameList(std::vector<std::string>(names.begin(), names.end()));
}

int Pack(const WcxExports& plugin, const std::string& archive, const char* subPath, const std::string& srcPath,
         const std::string& nameList, int flags, Strings strings) {
    const std::string path = ArchivePath(archive, strings);
    WideArg wPacked(path), wSub(subPath), wSrc(srcPath), wNames(nameList);
    if (UseWide(strings, plugin.PackFilesW, wPacked, wSub, wSrc, wNames))
        return plugin.PackFilesW(wPacked.get(), wSub.get(), wSrc.get(), wNames.get(), flags);
    if (strings == Strings::Utf8) {
        SystemArg packed(path), sub(subPath), src(srcPath), names(nameList);
        if (packed.ok() && sub.ok() && src.ok() && names.ok())
            return plugin.PackFiles(packed.get(), sub.get(), src.get(), names.get(), flags);
        if (wPacked.ok() && wSub.ok() && wSrc.ok() && wNames.ok()) return E_ECREATE;
    }
    Arg packed(archive), sub(subPath), src(srcPath), names(nameList);
    return plugin.PackFiles(packed.get(), sub.get(), src.get(), names.get(), flags);
}

int Delete(const WcxExports& plugin, const std::string& archive, const std::string& nameList, Strings strings) {
    const std::string path = ArchivePath(archive, strings);
    WideArg wPacked(path), wNames(nameList);
    if (UseWide(strings, plugin.DeleteFilesW, wPacked, wNames))
        return plugin.DeleteFilesW(wPacked.get(), wNames.get());
    if (strings == Strings::Utf8) {
        SystemArg packed(path), names(nameList);
        if (packed.ok() && names.ok()) return plugin.DeleteFiles(packed.get(), names.get());
        if (wPacked.ok() && wNames.ok()) return E_EOPEN;
    }
    Arg packed(archive), names(nameList);
    return plugin.DeleteFiles(packed.get(), names.get());
}

void SetProgress(const WcxExports& plugin, WcxHandle handle, tProcessDataProc narrow, tProcessDataProcW wide,
                 Strings strings) {
    plugin.SetProcessDataProc(handle, narrow);
    if (strings == Strings::Utf8 && plugin.SetProcessDataProcW) plugin.SetProcessDataProcW(handle, wide);
}

}  // namespace hostlib
