// Disk paths on Windows: UTF-16 for the wide services; narrow text in the
// ANSI code page.
#if defined(_WIN32)

#include "platform/disk_path.h"

#include <string.h>
#include <wchar.h>

#include "platform/unicode.h"

namespace {

constexpr UINT kUtf8 = 65001;

WideText FromCodePage(const char* text, size_t length) {
    WideText out;
    if (length == 0) return out;
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (n <= 0) return out;
    out.resize(size_t(n));
    MultiByteToWideChar(CP_ACP, 0, text, int(length), &out[0], n);
    return out;
}

// The path made absolute and normal as Windows makes every path it is given
// in the plain form: against the current folder when relative, "/" read as
// "\\", "." and ".." taken out, trailing dots and spaces dropped. Empty when
// the system cannot. The answer is the length without the NUL, or when the
// buffer is short the size it needs with the NUL.
DiskPath FullPath(const DiskPath& path) {
    DiskPath full(path.size() + MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (n == 0) break;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.assign(n, L'\0');  // the current folder may have grown meanwhile: ask again
    }
    return DiskPath();
}

// The form the wide services take. A path that is long once made absolute
// gets the prefix that lifts MAX_PATH; Windows then takes it literally, so it
// is made normal first, as the plain form would be, and lands where that
// lands. A path in the prefixed form already is taken as it is.
DiskPath Long(const DiskPath& path) {
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    DiskPath full = FullPath(path);
    // Windows documents GetFullPathNameW too as held to MAX_PATH where the
    // process has not opted into long paths: should it refuse, an absolute
    // path goes as given.
    if (full.empty() && path.size() >= MAX_PATH - 12) {
        full = path;
        for (auto& c : full)
            if (c == L'/') c = L'\\';
    }
    if (full.size() < MAX_PATH - 12) return path;
    bool drive = full.size() > 2 && full[1] == L':' && full[2] == L'\\';
    bool unc = full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.';
    if (drive) return L"\\\\?\\" + full;
    if (unc) return L"\\\\?\\UNC\\" + full.substr(2);
    return path;
}

}  // namespace

bool DiskPathFromNarrow(const char* text, DiskPath* out) {
    if (!text) return false;
    *out = FromCodePage(text, strlen(text));
    return *text == 0 || !out->empty();
}

bool DiskPathFromWide(const WideChar* text, DiskPath* out) {
    if (!text) return false;
    *out = text;
    return true;
}

bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out) {
    out->clear();
    if (length == 0) return true;
    if (GetACP() == kUtf8) {
        return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text), length, out);
    }
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->resize(size_t(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), &(*out)[0], n, nullptr, &usedDefault);
    return !usedDefault;
}

WideText WideFromArchiveName(const char* name, size_t length) { return FromCodePage(name, length); }

DiskPath DiskFromArchiveName(const char* name) { return FromCodePage(name, strlen(name)); }

std::string NarrowFromDisk(const DiskPath& path) {
    std::string out;
    if (path.empty()) return out;
    int n = WideCharToMultiByte(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(size_t(n));
    WideCharToMultiByte(CP_ACP, 0, path.data(), int(path.size()), &out[0], n, nullptr, nullptr);
    return out;
}

WideText WideFromDisk(const DiskPath& path) { return path; }

HANDLE DiskCreateFile(const DiskPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags) {
    return CreateFileW(Long(path).c_str(), access, shareMode, nullptr, disposition, flags, nullptr);
}

DWORD DiskAttributes(const DiskPath& path) { return GetFileAttributesW(Long(path).c_str()); }

bool DiskSetAttributes(const DiskPath& path, DWORD attributes) {
    return SetFileAttributesW(Long(path).c_str(), attributes);
}

bool DiskDelete(const DiskPath& path) { return DeleteFileW(Long(path).c_str()); }

bool DiskFreeSpace(const DiskPath& path, uint64_t* bytes) {
    // Asked of the folder that holds the name, with its separator.
    DiskPath folder = path;
    while (!folder.empty() && !IsDiskSeparator(folder.back())) folder.pop_back();
    if (folder.empty()) folder = L".\\";
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

bool DiskMove(const DiskPath& from, const DiskPath& to) { return MoveFileW(Long(from).c_str(), Long(to).c_str()); }

DiskPath DiskServicePath(const DiskPath& path) { return Long(path); }

bool DiskFind(const DiskPath& path, DiskFindData* out) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Long(path).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    *out = {found.dwFileAttributes, found.ftCreationTime, found.ftLastAccessTime, found.ftLastWriteTime,
            uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow};
    return true;
}

bool DiskFinalPath(HANDLE file, DiskPath* out) {
    // Asked again with the size it needs, with its NUL, when that is more.
    DiskPath found(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, &found[0], DWORD(found.size()), FILE_NAME_NORMALIZED);
    if (n >= found.size() && n <= kDiskPathLimit + 8) {
        found.assign(n, L'\0');
        n = GetFinalPathNameByHandleW(file, &found[0], DWORD(found.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= found.size()) return false;
    found.resize(n);
    // The plain form where there is one; Long() puts the prefix back when needed.
    if (!found.compare(0, 8, L"\\\\?\\UNC\\"))
        *out = L"\\\\" + found.substr(8);
    else if (!found.compare(0, 4, L"\\\\?\\"))
        *out = found.substr(4);
    else
        *out = found;
    return true;
}

#endif
