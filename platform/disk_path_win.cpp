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

// The form the wide services take: a long absolute path gets the prefix that
// lifts MAX_PATH, and with it only "\" separates.
DiskPath Long(const DiskPath& path) {
    if (path.size() < MAX_PATH - 12 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    bool drive = path.size() > 2 && path[1] == L':' && IsDiskSeparator(path[2]);
    bool unc = IsDiskSeparator(path[0]) && IsDiskSeparator(path[1]);
    if (!drive && !unc) return path;
    DiskPath out = drive ? L"\\\\?\\" + path : L"\\\\?\\UNC\\" + path.substr(2);
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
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
    wchar_t found[kDiskPathLimit + 8];
    DWORD n = GetFinalPathNameByHandleW(file, found, DWORD(sizeof found / sizeof *found), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= sizeof found / sizeof *found) return false;
    // The plain form where there is one; Long() puts the prefix back when needed.
    const wchar_t* path = found;
    DiskPath unc;
    if (!wcsncmp(found, L"\\\\?\\UNC\\", 8)) {
        unc = L"\\\\" + DiskPath(found + 8);
        path = unc.c_str();
    } else if (!wcsncmp(found, L"\\\\?\\", 4)) {
        path = found + 4;
    }
    *out = path;
    return true;
}

#endif
