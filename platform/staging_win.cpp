// Staged files on Windows: made under the path followed by a run of "_",
// marked at once for deletion when closed, so that a killed process leaves
// nothing; the mark is cleared just before the file is renamed, through its
// own handle, over the path. Where the system cannot replace a file that is
// still open, the change asks readers to let go for a moment.
#if defined(_WIN32)

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <chrono>
#include <vector>

#include "platform/staging.h"
#include "platform/win_util.h"

namespace {

constexpr DWORD kStatusDeletePending = 0xC0000056;
// The rename that takes flags (Windows 10 and later) and the flags it takes.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD kRenameReplace = 0x1, kRenamePosixSemantics = 0x2, kRenameIgnoreReadOnly = 0x40;
// What a replacement carries over of the replaced file's attributes.
constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// How long a replacement waits for others to let go of the file it
// replaces, on a system that replaces no file still open, and how often it
// tries meanwhile.
constexpr auto kReplacePatience = std::chrono::seconds(3);
constexpr DWORD kReplaceStep = 2;

// Whether the last failed open met a file that is to be deleted once closed:
// the status behind the access denied, where the system tells it.
bool LastOpenMetDeletePending() {
    using Status = LONG(WINAPI*)();
    static Status status = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlGetLastNtStatus") : nullptr;
        return reinterpret_cast<Status>(reinterpret_cast<void (*)()>(found));
    }();
    return status && DWORD(status()) == kStatusDeletePending;
}

bool Mark(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = remove;
    return winWriteCalls.setFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Sets a file's attributes and, when given, its creation time; the other
// times stay.
bool SetBasics(HANDLE file, DWORD attributes, const FILETIME* creation) {
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);
    if (creation) basic.CreationTime.QuadPart = LONGLONG(uint64_t(creation->dwHighDateTime) << 32 | creation->dwLowDateTime);
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return winWriteCalls.setFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Renames the open file to path; with ex, by the rename that takes flags.
bool Rename(HANDLE file, const DiskPath& path, bool ex, DWORD flags) {
    DiskPath to = DiskServicePath(path);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The flags, or whether to replace, fill the structure's first member alike.
    DWORD first = ex ? flags : (flags & kRenameReplace) ? 1 : 0;
    memcpy(rename, &first, sizeof first);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    memcpy(rename->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
    return winWriteCalls.setFileInformationByHandle(file, ex ? kFileRenameInfoEx : FileRenameInfo, rename,
                                                    DWORD(buffer.size()));
}

// Others hold the file a rename would replace.
bool InUse(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }
// The system knows no rename with flags, or not these.
bool Unknown(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Who may use the file, as the system's own replacement keeps it: the DACL.
// A file system without security has none to carry.
bool CarryDacl(HANDLE from, HANDLE to) {
    DWORD need = 0;
    GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    if (need == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return true;
    std::vector<char> descriptor(need);
    if (!GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, descriptor.data(), need, &need)) return true;
    return winWriteCalls.setKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, descriptor.data());
}

// How often one who waits for a replacement looks up.
constexpr DWORD kAwaitStep = 50;

// The name of the mutex a change holds while it replaces the file id.
void ReplacingName(const FileId& id, wchar_t (&out)[64]) {
    swprintf(out, 64, L"Local\\pak-replacing-%08lx-%08lx%08lx", (unsigned long)id.volume,
             (unsigned long)(id.index >> 32), (unsigned long)(id.index & 0xffffffffu));
}

// Whether the token's user, or the owner it gives new files, owns file.
bool OwnedByUs(HANDLE file) {
    DWORD need = 0;
    GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, nullptr, 0, &need);
    if (need == 0) return false;
    std::vector<char> descriptor(need);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor.data(), need, &need) ||
        !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || !owner)
        return false;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool ours = false;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<char> info(size ? size : 1);
        if (!size || !GetTokenInformation(token, kind, info.data(), size, &size)) continue;
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
        if (sid && EqualSid(owner, sid)) ours = true;
    }
    CloseHandle(token);
    return ours;
}

// Removes the file at path if it is what a killed change left.
void RemoveIfLeftOver(const DiskPath& path, bool (*ours)(DiskFile file, uint64_t size)) {
    // Sharing nothing: the open fails while anyone, a live writer above all,
    // holds the file, and no one opens it meanwhile.
    HANDLE file = CreateOnWindows(path, GENERIC_READ | DELETE | READ_CONTROL, 0, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return;
    FileInfo info;
    if (InfoOfFile(FileOfHandle(file), &info) && info.regular && info.links == 1 &&
        !(info.attributes & FILE_ATTRIBUTE_READONLY) && OwnedByUs(file) && ours(FileOfHandle(file), info.size))
        Mark(file, true);
    CloseHandle(file);
}

}  // namespace

bool StagedFile::Create(const DiskPath& finalPath, bool, FILE** stream) {
    Discard();
    *stream = nullptr;
    near_ = finalPath;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD failure = ERROR_FILENAME_EXCED_RANGE;
    bool made = NameBeside(finalPath, &name_, [&](const DiskPath& name) {
        // Sharing nothing while it lives: that is how a later change knows it is not left over.
        file = CreateOnWindows(name, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE) return 1;
        failure = GetLastError();
        if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) return 0;
        // A name held by a file that is to be deleted once closed.
        return failure == ERROR_ACCESS_DENIED && (LastOpenMetDeletePending() || FoundByFind(name)) ? 0 : -1;
    });
    if (!made) {
        SetLastError(failure);
        KeepSystemError();
        return false;
    }
    own_ = FileOfHandle(file);
    id_ = IdOfFile(own_);
    // Where the system will not mark it, a kill leaves it for the next change to remove.
    marked_ = Mark(file, true);
    // The stream has a handle of its own: closing it leaves ours open.
    HANDLE forStream;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &forStream, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        KeepSystemError();
        DiskError error = LastDiskError();
        Discard();
        SetLastDiskError(error);
        return false;
    }
    if (!(*stream = StreamOnFile(FileOfHandle(forStream), "wbs"))) {
        Discard();
        SetLastDiskError(DiskError::Other);
        return false;
    }
    return true;
}

bool StagedFile::Replace(const DiskPath& finalPath, DiskFile oldFile, const std::function<void()>& release) {
    // The reason goes with every failure.
    auto failed = [] {
        KeepSystemError();
        return false;
    };
    HANDLE old = WinHandle(oldFile), own = WinHandle(own_);
    BY_HANDLE_FILE_INFORMATION was;
    if (!GetFileInformationByHandle(old, &was)) return failed();
    FileId oldId = IdOfFile(oldFile);
    DWORD attributes = was.dwFileAttributes & kCarried;
    bool readOnly = was.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    // What the system's own replacement keeps, on the file first; read-only
    // once it no longer is to be deleted.
    if (!CarryDacl(old, own) || !SetBasics(own, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY), &was.ftCreationTime))
        return failed();
    if (marked_ && !Mark(own, false)) return failed();
    marked_ = false;
    if (readOnly && !SetBasics(own, attributes, nullptr)) return failed();

    // Where the system can, the file takes the place of old while others,
    // this change among them, still hold it open.
    DWORD flags = kRenameReplace | kRenamePosixSemantics | (readOnly ? kRenameIgnoreReadOnly : 0);
    if (Rename(own, finalPath, true, flags)) return Placed();
    DWORD error = GetLastError();
    bool ex = !Unknown(error);
    if (ex && !InUse(error)) return failed();
    // The system replaces no file still open, or someone holds this one
    // without letting it be deleted: others step aside (BeingReplaced), this
    // change lets go of it, and the rename is tried for a while.
    wchar_t mutexName[64];
    ReplacingName(oldId, mutexName);
    HANDLE replacing = CreateMutexW(nullptr, TRUE, mutexName);
    // One who waited for an earlier replacement of a file of that id may
    // still hold it for a moment.
    DWORD patience = DWORD(std::chrono::milliseconds(kReplacePatience).count());
    if (replacing && GetLastError() == ERROR_ALREADY_EXISTS) {
        DWORD got = WaitForSingleObject(replacing, patience);
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
            CloseHandle(replacing);
            SetLastDiskError(DiskError::Busy);
            return false;
        }
    }
    // Without the flag a read-only file is not replaced; it comes back unless the rename is made.
    bool clearedReadOnly =
        readOnly && winWriteCalls.setFileAttributes(DiskServicePath(finalPath).c_str(),
                                                    was.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (clearedReadOnly) flags &= ~kRenameIgnoreReadOnly;
    release();
    auto until = std::chrono::steady_clock::now() + kReplacePatience;
    bool renamed;
    while (!(renamed = Rename(own, finalPath, ex, ex ? flags : kRenameReplace))) {
        error = GetLastError();
        if (!InUse(error) || std::chrono::steady_clock::now() >= until) break;
        Sleep(kReplaceStep);
    }
    if (replacing) {
        ReleaseMutex(replacing);
        CloseHandle(replacing);
    }
    if (renamed) return Placed();
    if (clearedReadOnly && SameFile(IdOfPath(finalPath), oldId))
        winWriteCalls.setFileAttributes(DiskServicePath(finalPath).c_str(), was.dwFileAttributes);
    SetLastError(error);
    return failed();
}

bool StagedFile::Placed() {
    // Closed at once: until then readers of the file would meet one that shares nothing.
    CloseHandle(WinHandle(own_));
    own_ = DiskFile();
    name_.clear();
    return true;
}

bool StagedFile::Place(const DiskPath& finalPath) {
    if (marked_ && !Mark(WinHandle(own_), false)) {
        KeepSystemError();
        return false;
    }
    marked_ = false;
    // A rename that replaces nothing: whatever appeared at the path meanwhile stays.
    if (Rename(WinHandle(own_), finalPath, false, 0)) return Placed();
    KeepSystemError();
    return false;
}

void StagedFile::Discard() {
    if (own_.valid() && !marked_) {
        // Read-only it could not be deleted.
        SetBasics(WinHandle(own_), FILE_ATTRIBUTE_NORMAL, nullptr);
        marked_ = Mark(WinHandle(own_), true);
    }
    DiskPath name = name_;
    bool byName = own_.valid() && !marked_ && !name.empty();
    Close();
    if (byName) RemoveFile(name);
}

bool StagedFile::Keep() {
    bool named = own_.valid() && !name_.empty() && (!marked_ || Mark(WinHandle(own_), false));
    if (named) marked_ = false;
    Close();
    return named;
}

void StagedFile::Close() {
    if (own_.valid()) CloseHandle(WinHandle(own_));
    own_ = DiskFile();
    marked_ = false;
    name_.clear();
}

void RemoveLeftovers(const DiskPath& finalPath, bool (*ours)(DiskFile file, uint64_t size)) {
    size_t at = finalPath.size();
    while (at > 0 && !IsDiskSeparator(finalPath[at - 1])) --at;
    DiskPath folder = finalPath.substr(0, at), base = finalPath.substr(at);
    if (base.empty()) return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(DiskServicePath(finalPath + L"_*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<DiskPath> candidates;
    do {
        // The find matches without regard to case, and short names too: the
        // long name itself must be the base and a run of "_".
        size_t length = wcslen(found.cFileName);
        if (length <= base.size() || wcsspn(found.cFileName + base.size(), L"_") != length - base.size()) continue;
        if (CompareStringOrdinal(found.cFileName, int(base.size()), base.c_str(), int(base.size()), TRUE) != CSTR_EQUAL)
            continue;
        candidates.push_back(folder + found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const DiskPath& candidate : candidates) RemoveIfLeftOver(candidate, ours);
}

bool BeingReplaced(const FileId& id) {
    if (!id.known) return false;
    wchar_t mutexName[64];
    ReplacingName(id, mutexName);
    HANDLE replacing = OpenMutexW(SYNCHRONIZE, FALSE, mutexName);
    if (!replacing) return false;
    CloseHandle(replacing);
    return true;
}

bool AwaitReplacement(const FileId& id, const std::function<bool()>& keepWaiting) {
    wchar_t mutexName[64];
    ReplacingName(id, mutexName);
    HANDLE replacing = OpenMutexW(SYNCHRONIZE, FALSE, mutexName);
    if (!replacing) return true;
    bool waited = true;
    for (;;) {
        DWORD got = WaitForSingleObject(replacing, kAwaitStep);
        if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
            ReleaseMutex(replacing);
            break;
        }
        if (got != WAIT_TIMEOUT) break;
        if (!keepWaiting()) {
            waited = false;
            break;
        }
    }
    CloseHandle(replacing);
    return waited;
}

bool RefusedForAMoment(const DiskPath& path) {
    DWORD error = GetLastError();
    bool moment = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && LastOpenMetDeletePending());
    // A replacement by another program, or another build of ours, may leave
    // the path naming nothing for a moment, while its file stands beside.
    if (!moment && error == ERROR_FILE_NOT_FOUND) moment = FoundByFind(path + L"_");
    SetLastError(error);
    return moment;
}

#endif
