// What the ABI tests need of a host: the plugin's exports loaded at run time,
// driven through the host library, and a few file operations in the
// platform's own terms.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "hostlib/calls.h"
#include "hostlib/files.h"
#include "plugin/wcxhead.h"
#include "tests/support/archive_builder.h"

namespace abi {

extern WcxExports wcx;

using hostlib::Entry;
using hostlib::FolderNames;
using hostlib::JoinPath;
using hostlib::kSep;
using hostlib::NameList;

// A fresh private folder under the system's temporary folder, removed with
// its contents.
class TempDir : public hostlib::ScratchDir {
public:
    TempDir() : ScratchDir("pakabi-") {}
};

bool MakeDir(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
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
// A file's bytes; none when it cannot be read.
fixture::Bytes Contents(const std::string& path);

// The exports of wcx through the host library. Open gives OpenResult in
// openResult as the plugin left it (hostlib::kOpenResultUnset when untouched).
WcxHandle Open(const std::string& archive, int* openResult = nullptr);
// Opens, lists every entry (skipping each) and closes. openResult receives
// the code of a failed open, else 0; endCode what ended the listing.
std::vector<Entry> ListArchive(const std::string& archive, int* openResult = nullptr, int* endCode = nullptr);
std::vector<std::string> ListedNames(const std::string& archive);
int CanHandle(const std::string& file);
int Pack(const std::string& archive, const char* subPath, const std::string& src,
         std::initializer_list<const char*> names, int flags = 0);
int Delete(const std::string& archive, std::initializer_list<const char*> names);

}  // namespace abi
