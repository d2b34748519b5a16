#include "hostlib/calls.h"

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

}  // namespace

WcxHandle OpenArchiveAt(const WcxExports& plugin, const std::string& archive, int mode, int* openResult) {
    Arg name(archive);
    tOpenArchiveData data = {};
    data.ArcName = name.get();
    data.OpenMode = mode;
    data.OpenResult = kOpenResultUnset;
    WcxHandle handle = plugin.OpenArchive(&data);
    if (openResult) *openResult = data.OpenResult;
    return handle;
}

int Browser::Open(const std::string& archive, int mode) {
    Close();
    int result = kOpenResultUnset;
    handle_ = OpenArchiveAt(plugin_, archive, mode, &result);
    if (handle_) return 0;
    return result == kOpenResultUnset || result == 0 ? E_EOPEN : result;
}

int Browser::Process(int operation, const char* destPath, const char* destName) {
    Arg path(destPath), name(destName);
    return plugin_.ProcessFile(handle_, operation, path.get(), name.get());
}

int Browser::Close() {
    if (!handle_) return 0;
    int result = plugin_.CloseArchive(handle_);
    handle_ = nullptr;
    return result;
}

int ReadListing(const WcxExports& plugin, const std::string& archive, Listing* listing) {
    Browser browser(plugin);
    if (int code = browser.Open(archive, PK_OM_LIST)) return code;
    Entry entry;
    while ((listing->end = browser.Next(&entry)) == 0) {
        listing->entries.push_back(entry);
        browser.Skip();
    }
    return 0;
}

std::vector<std::string> ListedPaths(const WcxExports& plugin, const std::string& archive) {
    Listing listing;
    ReadListing(plugin, archive, &listing);
    std::vector<std::string> paths;
    for (const Entry& e : listing.entries) paths.push_back(e.path);
    return paths;
}

int CanHandle(const WcxExports& plugin, const std::string& file) {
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
         const std::string& nameList, int flags) {
    Arg packed(archive), sub(subPath), src(srcPath), names(nameList);
    return plugin.PackFiles(packed.get(), sub.get(), src.get(), names.get(), flags);
}

int Delete(const WcxExports& plugin, const std::string& archive, const std::string& nameList) {
    Arg packed(archive), names(nameList);
    return plugin.DeleteFiles(packed.get(), names.get());
}

}  // namespace hostlib
