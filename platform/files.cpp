#include "platform/files.h"

#include <string.h>

#include <chrono>

#include "platform/staging.h"

namespace {

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileId id;
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    id.known = true;
    return id;
}

// Read-only files and links are refused by their name before anything is
// opened on Windows: not every such system keeps its superuser from writing
// a read-only file (Wine does not), nor honours FILE_FLAG_OPEN_REPARSE_POINT,
// and an open for writing may touch a file's times there. The POSIX layer
// refuses a link in the open itself and the rest on the descriptor.
bool MayOpenForWriting([[maybe_unused]] const DiskPath& path) {
#if !defined(_WIN32)
    return true;
#else
    DWORD attributes = DiskAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    if (!(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
#endif
}

bool Refuse(HANDLE file) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// How long a reader waits for another change's moment, and how often it looks.
constexpr auto kReaderPatience = std::chrono::seconds(2);
constexpr DWORD kReaderStep = 5;

HANDLE OpenForReading(const DiskPath& path) {
    auto until = std::chrono::steady_clock::now() + kReaderPatience;
    for (;;) {
        // Others may go on reading, writing and even replacing it.
        HANDLE file = DiskCreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        bool patient = std::chrono::steady_clock::now() < until;
        if (file != INVALID_HANDLE_VALUE) {
            FileId id = IdOfHandle(file);
            if (!patient || !BeingReplaced(id)) return file;
            CloseHandle(file);
            AwaitReplacement(id, [&] { return std::chrono::steady_clock::now() < until; });
        } else if (!patient || !RefusedForAMoment(path)) {
            return file;
        } else {
            Sleep(kReaderStep);
        }
    }
}

}  // namespace

FileId IdOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) ? IdOf(info) : FileId();
}

// The POSIX layer marks any other kind of file a device in the information
// itself.
bool RegularFileInfo(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
#if defined(_WIN32)
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
#endif
    if (!GetFileInformationByHandle(file, info)) return false;
    return !(info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

FileId IdOfPath(const DiskPath& path) {
    // No access asked: nothing is read, no device is opened for data.
    HANDLE file = DiskCreateFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return FileId();
    FileId id = IdOfHandle(file);
    CloseHandle(file);
    return id;
}

bool OpenFile(const DiskPath& path, OpenFor how, OpenedFile* out, const FileId* notThis) {
    *out = OpenedFile();
    HANDLE file;
    switch (how) {
        case OpenFor::Read:
            file = OpenForReading(path);
            break;
        case OpenFor::Write:
            if (!MayOpenForWriting(path)) return false;
            // Not emptied yet: what stands at the name is looked at first.
            file = DiskCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
            break;
        default:
            file = DiskCreateFile(path, GENERIC_WRITE, how == OpenFor::CreatePrivate ? 0 : FILE_SHARE_READ, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL);
            break;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!RegularFileInfo(file, &info)) return Refuse(file);
    FileId id = IdOf(info);
    if (how != OpenFor::Read) {
        // Made read-only since it was looked at, or on a system where the
        // name showed nothing.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return Refuse(file);
        if (notThis && SameFile(id, *notThis)) return Refuse(file);
        // An empty file is left alone: emptying one again costs a file
        // system that flushes what is written after a truncation.
        bool empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
        if (how == OpenFor::Write && !empty &&
            (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file))) {
            CloseHandle(file);
            return false;
        }
    }
    FILE* stream = StreamFromHandle(file, how == OpenFor::Read ? "rb" : how == OpenFor::Write ? "wb" : "wbs");
    if (!stream) return false;
    out->stream = stream;
    out->handle = file;
    out->id = id;
    return true;
}

FILE* OpenStream(const DiskPath& path, const char* mode) {
    OpenFor how = mode[0] == 'r' ? OpenFor::Read : strchr(mode, 'x') ? OpenFor::CreateNew : OpenFor::Write;
    OpenedFile file;
    return OpenFile(path, how, &file) ? file.stream : nullptr;
}

HANDLE CreateScratchFile(const DiskPath& path) {
    HANDLE file = DiskCreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (!RegularFileInfo(file, &info)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

namespace {

OVERLAPPED At(uint64_t at) {
    OVERLAPPED o;
    memset(&o, 0, sizeof o);
    o.Offset = DWORD(at);
    o.OffsetHigh = DWORD(at >> 32);
    return o;
}

// Pieces a DWORD can count.
constexpr size_t kIoPiece = size_t(1) << 30;

}  // namespace

bool WriteAt(HANDLE file, uint64_t at, const void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        DWORD n = DWORD(size - done < kIoPiece ? size - done : kIoPiece), wrote = 0;
        OVERLAPPED o = At(at + done);
        if (!WriteFile(file, static_cast<const char*>(data) + done, n, &wrote, &o) || wrote != n) return false;
        done += n;
    }
    return true;
}

bool ReadAt(HANDLE file, uint64_t at, void* data, size_t size) {
    for (size_t done = 0; done < size;) {
        DWORD n = DWORD(size - done < kIoPiece ? size - done : kIoPiece), got = 0;
        OVERLAPPED o = At(at + done);
        if (!ReadFile(file, static_cast<char*>(data) + done, n, &got, &o) || got != n) return false;
        done += n;
    }
    return true;
}

bool EmptyFile(HANDLE file) {
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(file);
}
