// The host's side of the file system: joining paths, private scratch folders
// that go with everything in them, and the names in a folder. Paths are
// narrow strings: on POSIX the bytes themselves, on Windows UTF-8, which
// reaches the system through its wide functions (so any path works there).
#pragma once

#include <string>
#include <vector>

namespace hostlib {

#if defined(_WIN32)
// A path for the system's wide functions: UTF-8 converted, and an absolute
// path too long for the plain form (MAX_PATH) given the "\\?\" form, made
// whole first, since that form takes the path as it is. None when path is not
// UTF-8.
std::wstring WidePath(const std::string& path);
// The system's text for an error code, in UTF-8.
std::string SystemMessage(unsigned long code);
#endif

#if defined(_WIN32)
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// path with name appended after one separator ("/" at the end of path counts
// as one).
std::string JoinPath(const std::string& path, const std::string& name);

// The system's folder for temporary files.
std::string TempFolder();

// Makes a new folder that only this user may enter, in base (TempFolder()
// when empty), named prefix followed by characters that make it new. False
// when none can be made.
bool MakeScratchDir(std::string* path, const std::string& prefix, const std::string& base = "");

// Removes path with everything below it. Read-only parts are made writable
// first; links are removed, never followed, so nothing outside is touched.
void RemoveTree(const std::string& path);

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& path);

// A scratch folder removed with its contents when it goes out of scope.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "pak-", const std::string& base = "");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return JoinPath(path_, name); }

private:
    std::string path_;
};

}  // namespace hostlib
