/*
 * Provides the host's file-system helpers for both platforms: joining paths, finding the temporary
 * folder, making and removing scratch folders, and listing a folder. On Windows each UTF-8 path
 * reaches the wide API through WidePath, while on POSIX it is used as its bytes, and Native
 * chooses between the two for std::filesystem. RemoveTree combines the per-platform HandledAsLink
 * and NeedsWritable with MakeWritable, and ScratchDir pairs MakeScratchDir in its constructor with
 * RemoveTree in its destructor.
 */
#include "hostlib/files.h"

#include "hostlib/wide.h"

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

fs::path Native(const std::string& path) { return fs::path(WidePath(path)); }

std::string Utf8(const wchar_t* text, size_t n) { return WideToUtf8(WideView(text, n)); }

// Whether path is a link or a junction. std::filesystem looks through them
// here, so they go at once, before anything behind one could.
bool HandledAsLink(const fs::path& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // A missing path gives INVALID_FILE_ATTRIBUTES and counts as no link; RemoveDirectoryW takes a
    // directory link or junction away, not what it points to.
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
    // symlink_status does not follow the link; on an error it reports no link.
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

// A file goes with its folder whatever its mode; a folder must be writable
// and searchable to be emptied.
bool NeedsWritable(const fs::directory_entry& e) {
    std::error_code ignored;
    // Only folders need it, since unlinking a file takes rights on its folder, not on the file; an
    // error reads as not a folder.
    return e.is_directory(ignored);
}

#endif

void MakeWritable(const fs::path& path) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace

std::string JoinPath(const std::string& path, const std::string& name) {
    // An empty path gives name alone. "a" and "b" give a\b on Windows and a/b on POSIX; "a/" and
    // "b" give a/b on both.
    if (path.empty()) return name;
    char last = path.back();
    return last == kSep || last == '/' ? path + name : path + kSep + name;
}

#if defined(_WIN32)

std::wstring WidePath(const std::string& path) {
    WideString units;
    if (!Utf8ToWide(path, &units)) return L"";
    std::wstring wide(units.begin(), units.end());
    // Folders take MAX_PATH less the 12 of a short file name.
    const size_t kPlain = MAX_PATH - 12;
    if (wide.size() < kPlain || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    // With no buffer the size returned counts the NUL, while the second call returns the length
    // without it, so n at or past the size means it no longer fits.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n ? GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
    if (n == 0 || n >= full.size()) return wide;
    full.resize(n);
    // \\server\share becomes \\?\UNC\server\share, keeping one of its leading backslashes.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

std::string SystemMessage(unsigned long code) {
    wchar_t text[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   DWORD(std::size(text)), nullptr);
    std::string s = text[0] ? Utf8(text, wcslen(text)) : "error " + std::to_string(code);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

std::string TempFolder() {
    wchar_t base[MAX_PATH + 2];
    DWORD n = GetTempPathW(DWORD(std::size(base)), base);
    // GetTempPathW returns the length without the NUL, or the size it needs when base is too
    // small, so 0 or anything past MAX_PATH + 1 gives "".
    return n == 0 || n > MAX_PATH + 1 ? "" : Utf8(base, n);
}

bool MakeScratchDir(std::string* path, const std::string& prefix, const std::string& base) {
    std::string where = base.empty() ? TempFolder() : base;
    if (where.empty()) return false;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A name is prefix, process id, a dash and the tick count plus the attempt, as
        // pak-1234-5000 then pak-1234-5001; CreateDirectoryW fails on an existing name, so up to
        // 100 are tried.
        std::string candidate = JoinPath(where, prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                                    std::to_string(GetTickCount() + attempt));
        if (CreateDirectoryW(WidePath(candidate).c_str(), nullptr)) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(WidePath(JoinPath(path, "*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = Utf8(data.cFileName, wcslen(data.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &data));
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
    // A link at the root is removed itself, never walked; on Windows HandledAsLink has tried to
    // remove it already.
    if (HandledAsLink(root)) {
        fs::remove(root, ignored);
        return;
    }
    MakeWritable(root);
    // A folder is made writable as the walk reaches it, before it goes in.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A link inside is not entered: on Windows it is already gone, on POSIX remove_all unlinks
        // it later.
        if (HandledAsLink(it->path())) it.disable_recursion_pending();
        else if (NeedsWritable(*it)) MakeWritable(it->path());
    }
    fs::remove_all(root, ignored);
}

ScratchDir::ScratchDir(const std::string& prefix, const std::string& base) {
    // MakeScratchDir sets path_ only on success; an empty path_ keeps the destructor from removing
    // anything.
    if (!MakeScratchDir(&path_, prefix, base)) path_.clear();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
}

}  // namespace hostlib
