#include "hostlib/files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace hostlib {

namespace {

#if defined(_WIN32)

// The path std::filesystem would take a narrow string for is not the one
// the system's ANSI functions take; convert as they do.
fs::path Native(const std::string& path) {
    int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), int(path.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), int(path.size()), wide.data(), n);
    return fs::path(wide);
}

// Whether path is a link or a junction. std::filesystem looks through them
// here, so they go at once, before anything behind one could.
bool HandledAsLink(const fs::path& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (a & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
    else DeleteFileW(path.c_str());
    return true;
}

// A read-only file cannot be deleted.
bool NeedsWritable(const fs::directory_entry&) { return true; }

#else

fs::path Native(const std::string& path) { return fs::path(path); }

// Whether path is a link; remove_all takes it away without following it.
bool HandledAsLink(const fs::path& path) {
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

// A file goes with its folder whatever its mode; a folder must be writable
// and searchable to be emptied.
bool NeedsWritable(const fs::directory_entry& e) {
    std::error_code ignored;
    return e.is_directory(ignored);
}

#endif

void MakeWritable(const fs::path& path) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace

std::string JoinPath(const std::string& path, const std::string& name) {
    if (path.empty()) return name;
    char last = path.back();
    return last == kSep || last == '/' ? path + name : path + kSep + name;
}

#if defined(_WIN32)

std::string TempFolder() {
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    return n == 0 || n > MAX_PATH ? "" : std::string(base, n);
}

bool MakeScratchDir(std::string* path, const std::string& prefix, const std::string& base) {
    std::string where = base.empty() ? TempFolder() : base;
    if (where.empty()) return false;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = JoinPath(where, prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                                    std::to_string(GetTickCount() + attempt));
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(JoinPath(path, "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = data.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

#else

std::string TempFolder() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool MakeScratchDir(std::string* path, const std::string& prefix, const std::string& base) {
    // mkdtemp makes it new and private in one step.
    std::string pattern = JoinPath(base.empty() ? TempFolder() : base, prefix + "XXXXXX");
    if (!mkdtemp(pattern.data())) return false;
    *path = pattern;
    return true;
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#endif

void RemoveTree(const std::string& path) {
    fs::path root = Native(path);
    std::error_code ignored;
    if (HandledAsLink(root)) {
        fs::remove(root, ignored);
        return;
    }
    MakeWritable(root);
    // A folder is made writable as the walk reaches it, before it goes in.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (HandledAsLink(it->path())) it.disable_recursion_pending();
        else if (NeedsWritable(*it)) MakeWritable(it->path());
    }
    fs::remove_all(root, ignored);
}

ScratchDir::ScratchDir(const std::string& prefix, const std::string& base) {
    if (!MakeScratchDir(&path_, prefix, base)) path_.clear();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
}

}  // namespace hostlib
