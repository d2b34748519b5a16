// Disk paths on POSIX: UTF-8 bytes, handed to the POSIX layer as they are.
#if !defined(_WIN32)

#include "platform/disk_path.h"

#include <sys/statvfs.h>

#include "platform/unicode.h"

bool DiskPathFromNarrow(const char* text, DiskPath* out) {
    if (!text) return false;
    *out = text;
    return true;
}

bool DiskPathFromWide(const WideChar* text, DiskPath* out) {
    if (!text) return false;
    return Utf16ToUtf8(text, std::char_traits<char16_t>::length(text), out);
}

bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out) {
    return Utf16ToUtf8(text, length, out);
}

WideText WideFromArchiveName(const char* name, size_t length) { return Utf8ToUtf16(name, length); }

DiskPath DiskFromArchiveName(const char* name) { return name; }

std::string NarrowFromDisk(const DiskPath& path) { return path; }

WideText WideFromDisk(const DiskPath& path) { return Utf8ToUtf16(path.data(), path.size()); }

HANDLE DiskCreateFile(const DiskPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags) {
    return CreateFileA(path.c_str(), access, shareMode, nullptr, disposition, flags, nullptr);
}

DWORD DiskAttributes(const DiskPath& path) { return GetFileAttributesA(path.c_str()); }

bool DiskSetAttributes(const DiskPath& path, DWORD attributes) { return SetFileAttributesA(path.c_str(), attributes); }

bool DiskDelete(const DiskPath& path) { return DeleteFileA(path.c_str()); }

bool DiskFreeSpace(const DiskPath& path, uint64_t* bytes) {
    // Asked of the folder that holds the name, which need not exist yet.
    size_t slash = path.find_last_of('/');
    DiskPath folder = slash == DiskPath::npos ? DiskPath(".") : path.substr(0, slash ? slash : 1);
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0) return false;
    *bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool DiskMove(const DiskPath& from, const DiskPath& to) { return MoveFileA(from.c_str(), to.c_str()); }

bool DiskFind(const DiskPath& path, DiskFindData* out) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    *out = {found.dwFileAttributes, found.ftCreationTime, found.ftLastAccessTime, found.ftLastWriteTime,
            uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow};
    return true;
}

bool DiskFinalPath(HANDLE file, DiskPath* out) {
    char found[kDiskPathLimit];
    DWORD n = GetFinalPathNameByHandleA(file, found, sizeof found, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= sizeof found) return false;
    out->assign(found, n);
    return true;
}

#endif
