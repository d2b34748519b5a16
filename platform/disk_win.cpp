// The disk service on Windows: the wide services, a path beyond MAX_PATH in
// the long form, a file the system's handle. What changes the disk goes
// through winWriteCalls.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <string.h>

#include "platform/disk_system.h"
#include "platform/win_util.h"

WinWriteCalls winWriteCalls = {WriteFile,   FlushFileBuffers, SetFileInformationByHandle, SetFileTime,
                               MoveFileW,   DeleteFileW,      SetFileAttributesW,         SetKernelObjectSecurity};

namespace {

// The path made absolute and normal as Windows makes every path it is given
// in the plain form: against the current folder when relative, "/" read as
// "\", "." and ".." taken out, trailing dots and spaces dropped. Empty when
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

// Ticks as the system's times, and back.
FILETIME Ft(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }
uint64_t Ticks(const FILETIME& f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; }

// Where the change lock lies: far beyond any data, so that no reader ever meets it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Read-only files and links are refused by their name before anything is
// opened for writing: not every such system keeps its superuser from writing
// a read-only file (Wine does not), nor honours FILE_FLAG_OPEN_REPARSE_POINT,
// and an open for writing may touch a file's times there.
bool MayOpenForWriting(const DiskPath& path) {
    DWORD attributes = GetFileAttributesW(DiskServicePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    if (!(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
    SetLastDiskError(DiskError::Denied);
    return false;
}

bool Failed() {
    KeepSystemError();
    return false;
}

// Pieces a DWORD can count.
constexpr size_t kIoPiece = size_t(1) << 30;

OVERLAPPED At(uint64_t at) {
    OVERLAPPED o;
    memset(&o, 0, sizeof o);
    o.Offset = DWORD(at);
    o.OffsetHigh = DWORD(at >> 32);
    return o;
}

}  // namespace

void KeepSystemError() {
    DiskError error;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
            error = DiskError::NotFound; break;
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: error = DiskError::Exists; break;
        case ERROR_LOCK_VIOLATION: error = DiskError::Locked; break;
        case ERROR_SHARING_VIOLATION: case ERROR_USER_MAPPED_FILE: error = DiskError::Busy; break;
        case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: case ERROR_CANT_RESOLVE_FILENAME:
            error = DiskError::Denied; break;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: error = DiskError::Full; break;
        default: error = DiskError::Other; break;
    }
    SetLastDiskError(error);
}

// A path that is long once made absolute gets the prefix that lifts
// MAX_PATH; Windows then takes it literally, so it is made normal first, as
// the plain form would be, and lands where that lands. A path in the
// prefixed form already is taken as it is.
DiskPath DiskServicePath(const DiskPath& path) {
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

HANDLE CreateOnWindows(const DiskPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags) {
    HANDLE file = CreateFileW(DiskServicePath(path).c_str(), access, shareMode, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) KeepSystemError();
    return file;
}

bool FoundByFind(const DiskPath& path) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(DiskServicePath(path).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

DiskFile OpenOnSystem(const DiskPath& path, OpenFor how) {
    HANDLE file;
    switch (how) {
        case OpenFor::Read:
            // Others may go on reading, writing and even replacing it.
            file = CreateOnWindows(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
            break;
        case OpenFor::Write:
            if (!MayOpenForWriting(path)) return DiskFile();
            // Not emptied yet: what stands at the name is looked at first.
            file = CreateOnWindows(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
            break;
        case OpenFor::Change:
            if (!MayOpenForWriting(path)) return DiskFile();
            // Readers, who share everything, go on reading meanwhile.
            file = CreateOnWindows(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
            break;
        default:
            file = CreateOnWindows(path, GENERIC_WRITE, how == OpenFor::CreatePrivate ? 0 : FILE_SHARE_READ,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
            break;
    }
    return FileOfHandle(file);
}

bool InfoOfFile(DiskFile file, FileInfo* out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(WinHandle(file), &info)) return Failed();
    *out = FileInfo();
    out->attributes = info.dwFileAttributes;
    out->creation = Ticks(info.ftCreationTime);
    out->lastAccess = Ticks(info.ftLastAccessTime);
    out->lastWrite = Ticks(info.ftLastWriteTime);
    out->size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    out->links = info.nNumberOfLinks;
    out->regular = GetFileType(WinHandle(file)) == FILE_TYPE_DISK &&
                   !(info.dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    out->id.volume = info.dwVolumeSerialNumber;
    out->id.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    out->id.known = true;
    return true;
}

bool ProbeName(const DiskPath& path, FileInfo* out) {
    // The name itself: wildcards are no characters of a name here, and a
    // name that holds one names nothing.
    if (path.find_first_of(L"*?<>\"") != DiskPath::npos) {
        SetLastDiskError(DiskError::NotFound);
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(DiskServicePath(path).c_str(), GetFileExInfoStandard, &data)) return Failed();
    *out = FileInfo();
    out->attributes = data.dwFileAttributes;
    out->creation = Ticks(data.ftCreationTime);
    out->lastAccess = Ticks(data.ftLastAccessTime);
    out->lastWrite = Ticks(data.ftLastWriteTime);
    bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out->size = folder ? 0 : uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    out->regular = !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                              FILE_ATTRIBUTE_DEVICE));
    return true;
}

bool NameInUse(const DiskPath& path) {
    return GetFileAttributesW(DiskServicePath(path).c_str()) != INVALID_FILE_ATTRIBUTES || Failed();
}

FileId IdOfPath(const DiskPath& path) {
    // No access asked: nothing is read, no device is opened for data.
    HANDLE file = CreateOnWindows(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return FileId();
    FileId id = IdOfFile(FileOfHandle(file));
    CloseHandle(file);
    return id;
}

FILE* StreamOnFile(DiskFile file, const char* mode) {
    bool write = mode[0] == 'w';
    int fd = _open_osfhandle(file.raw, _O_BINARY | (write ? 0 : _O_RDONLY));
    if (fd < 0) {
        SetLastDiskError(DiskError::Other);
        CloseHandle(WinHandle(file));
        return nullptr;
    }
    _setmode(fd, _O_BINARY);
    FILE* stream = _fdopen(fd, write ? "wb" : "rb");
    if (!stream) {
        SetLastDiskError(DiskError::Other);
        _close(fd);  // closes the handle too
    }
    return stream;
}

bool SyncStream(FILE* stream, DiskFile file) {
    if (fflush(stream) != 0) {
        SetLastDiskError(DiskError::Other);
        return false;
    }
    return winWriteCalls.flushFileBuffers(WinHandle(file)) || Failed();
}

bool CloseFile(DiskFile file) { return CloseHandle(WinHandle(file)) || Failed(); }

bool ReadAt(DiskFile file, uint64_t at, void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        DWORD n = DWORD(size - done < kIoPiece ? size - done : kIoPiece), got = 0;
        OVERLAPPED o = At(at + done);
        if (!ReadFile(WinHandle(file), static_cast<char*>(data) + done, n, &got, &o)) return Failed();
        if (got != n) {
            SetLastDiskError(DiskError::Other);  // the file is shorter
            return false;
        }
        done += n;
    }
    return true;
}

bool WriteAt(DiskFile file, uint64_t at, const void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        DWORD n = DWORD(size - done < kIoPiece ? size - done : kIoPiece), wrote = 0;
        OVERLAPPED o = At(at + done);
        if (!winWriteCalls.writeFile(WinHandle(file), static_cast<const char*>(data) + done, n, &wrote, &o))
            return Failed();
        if (wrote != n) {
            SetLastDiskError(DiskError::Full);
            return false;
        }
        done += n;
    }
    return true;
}

bool Truncate(DiskFile file, uint64_t size) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = LONGLONG(size);
    return winWriteCalls.setFileInformationByHandle(WinHandle(file), FileEndOfFileInfo, &end, sizeof end) || Failed();
}

bool SetTimes(DiskFile file, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
    FILETIME c = Ft(creation ? *creation : 0), a = Ft(lastAccess ? *lastAccess : 0), w = Ft(lastWrite ? *lastWrite : 0);
    return winWriteCalls.setFileTime(WinHandle(file), creation ? &c : nullptr, lastAccess ? &a : nullptr,
                                     lastWrite ? &w : nullptr) ||
           Failed();
}

bool SetFolderTimes(const DiskPath& path, const uint64_t* creation, const uint64_t* lastAccess,
                    const uint64_t* lastWrite) {
    // A link put at the name is opened as itself and refused.
    HANDLE folder = CreateOnWindows(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (folder == INVALID_HANDLE_VALUE) return false;
    FileInfo info;
    bool set = InfoOfFile(FileOfHandle(folder), &info);
    if (set && (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) {
        SetLastDiskError(DiskError::Denied);
        set = false;
    }
    if (set) set = SetTimes(FileOfHandle(folder), creation, lastAccess, lastWrite);
    CloseHandle(folder);
    return set;
}

bool TryLockForChange(DiskFile file) {
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(WinHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    // Only another holder keeps a change waiting; a file system without
    // locks is used as it is.
    if (GetLastError() != ERROR_LOCK_VIOLATION) return true;
    return Failed();
}

bool MoveNoReplace(const DiskPath& from, const DiskPath& to) {
    return winWriteCalls.moveFile(DiskServicePath(from).c_str(), DiskServicePath(to).c_str()) || Failed();
}

bool RemoveFile(const DiskPath& path) {
    return winWriteCalls.deleteFile(DiskServicePath(path).c_str()) || Failed();
}

bool FinalPath(DiskFile file, DiskPath* out) {
    // Asked again with the size it needs, with its NUL, when that is more.
    DiskPath found(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(WinHandle(file), &found[0], DWORD(found.size()), FILE_NAME_NORMALIZED);
    if (n >= found.size() && n <= kDiskPathLimit + 8) {
        found.assign(n, L'\0');
        n = GetFinalPathNameByHandleW(WinHandle(file), &found[0], DWORD(found.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0) return Failed();
    if (n >= found.size()) {
        SetLastDiskError(DiskError::Other);
        return false;
    }
    found.resize(n);
    // The plain form where there is one; DiskServicePath puts the prefix back when needed.
    if (!found.compare(0, 8, L"\\\\?\\UNC\\"))
        *out = L"\\\\" + found.substr(8);
    else if (!found.compare(0, 4, L"\\\\?\\"))
        *out = found.substr(4);
    else
        *out = found;
    return true;
}

void PauseMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

#endif
