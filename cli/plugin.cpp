#include "cli/plugin.h"

#include <string.h>

#include "cli/names.h"
#include "cli/os.h"

namespace {
template <class T>
bool Bind(void* library, const char* name, T* fn, std::string* error) {
    *fn = reinterpret_cast<T>(os::FindSymbol(library, name));
    if (!*fn) *error = "it does not export " + std::string(name);
    return *fn != nullptr;
}
}  // namespace

bool LoadPlugin(const std::string& path, Plugin* p, std::string* error) {
    void* library = os::OpenLibrary(path, error);
    if (!library) return false;
    return Bind(library, "OpenArchive", &p->OpenArchive, error) &&
           Bind(library, "ReadHeader", &p->ReadHeader, error) &&
           Bind(library, "ProcessFile", &p->ProcessFile, error) &&
           Bind(library, "CloseArchive", &p->CloseArchive, error) &&
           Bind(library, "PackFiles", &p->PackFiles, error) &&
           Bind(library, "DeleteFiles", &p->DeleteFiles, error) &&
           Bind(library, "GetPackerCaps", &p->GetPackerCaps, error) &&
           Bind(library, "SetChangeVolProc", &p->SetChangeVolProc, error) &&
           Bind(library, "SetProcessDataProc", &p->SetProcessDataProc, error) &&
           Bind(library, "CanYouHandleThisFile", &p->CanYouHandleThisFile, error);
}

bool Entry::IsDir() const { return (attributes & kAttrDirectory) != 0; }

Browser::Browser(const Plugin& plugin) : plugin_(plugin), header_(new tHeaderData()) {}

Browser::~Browser() {
    if (handle_) plugin_.CloseArchive(handle_);
}

int Browser::Open(const std::string& archive, int mode) {
    tOpenArchiveData data = {};
    std::string name = archive;
    data.ArcName = name.data();
    data.OpenMode = mode;
    handle_ = plugin_.OpenArchive(&data);
    if (handle_) return 0;
    return data.OpenResult ? data.OpenResult : E_EOPEN;
}

int Browser::Next(Entry* entry) {
    int code = plugin_.ReadHeader(handle_, header_.get());
    if (code != 0) return code;
    const tHeaderData& h = *header_;
    entry->path.assign(h.FileName, strnlen(h.FileName, sizeof h.FileName));
    entry->packed = uint32_t(h.PackSize);
    entry->unpacked = uint32_t(h.UnpSize);
    entry->dosTime = uint32_t(h.FileTime);
    entry->attributes = uint32_t(h.FileAttr);
    return 0;
}

int Browser::Process(int operation, const std::string& destination) {
    std::string name = destination;
    return plugin_.ProcessFile(handle_, operation, nullptr, name.empty() ? nullptr : name.data());
}

int ReadListing(const Plugin& plugin, const std::string& archive, Listing* listing) {
    Browser browser(plugin);
    if (int code = browser.Open(archive, PK_OM_LIST)) return code;
    Entry entry;
    while ((listing->end = browser.Next(&entry)) == 0) {
        listing->entries.push_back(entry);
        browser.Process(PK_SKIP, "");
    }
    return 0;
}
