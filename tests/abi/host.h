// What the ABI tests need of a host: the plugin's exports loaded at run time,
// and a few file operations in the platform's own terms.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/wcxhead.h"
#include "tests/support/archive_builder.h"

namespace abi {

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

extern Plugin wcx;
bool LoadPlugin(const char* path);

extern const char kSep;  // the platform's path separator
std::string Join(const std::string& a, const std::string& b);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return Join(path_, name); }

private:
    std::string path_;
};

bool MakeDir(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
void RemoveTree(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // names, sorted
bool SetReadOnly(const std::string& path, bool readOnly);
bool IsReadOnly(const std::string& path);
// Times in FILETIME ticks, UTC.
struct FileTimes {
    uint64_t creation = 0, lastAccess = 0, lastWrite = 0;
};
bool GetTimes(const std::string& path, FileTimes* times);
bool SetTimes(const std::string& path, const FileTimes& times);
// Deletes a file; false when the system refuses.
bool DeleteFileAt(const std::string& path);

// A name list as the host passes one: each name ended by a NUL, the list by
// an empty name; data() of the result is what the exports take.
std::string NameList(std::initializer_list<const char*> names);

// OpenArchive on a path; OpenResult goes to openResult when given.
WcxHandle Open(const std::string& archive, int* openResult = nullptr);

// One ReadHeader result.
struct Listed {
    std::string name;
    int packSize, unpSize, fileTime, fileAttr;
};
// Opens, lists every entry (skipping each) and closes. openResult receives
// OpenResult when the open fails, else 0; endCode what ended the listing.
std::vector<Listed> ListArchive(const std::string& archive, int* openResult = nullptr, int* endCode = nullptr);

}  // namespace abi
