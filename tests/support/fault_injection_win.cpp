// The write faults on Windows, put into the disk service's table of the calls
// that change the disk: each entry is a kind of its own, counted, and the nth
// call of the kind chosen fails as the system fails it.
#if defined(_WIN32)
#include "tests/support/fault_injection.h"

#include <atomic>

#include "platform/win_calls.h"

namespace {

enum Kind { kWrite, kFlush, kSetInformation, kSetTime, kMove, kDelete, kSetAttributes, kSetSecurity, kKinds };

struct KindInfo {
    const char* name;
    DWORD error;
};
// Data go where there is room; names and who may use a file are refused.
const KindInfo kInfo[kKinds] = {
    {"WriteFile", ERROR_DISK_FULL},
    {"FlushFileBuffers", ERROR_DISK_FULL},
    {"SetFileInformationByHandle", ERROR_DISK_FULL},
    {"SetFileTime", ERROR_ACCESS_DENIED},
    {"MoveFileW", ERROR_ACCESS_DENIED},
    {"DeleteFileW", ERROR_ACCESS_DENIED},
    {"SetFileAttributesW", ERROR_ACCESS_DENIED},
    {"SetKernelObjectSecurity", ERROR_ACCESS_DENIED},
};

// The table as the product sets it, taken before anything is put into it.
const WinWriteCalls& Real() {
    static const WinWriteCalls real = winWriteCalls;
    return real;
}

std::atomic<long> counted[kKinds];
std::atomic<int> faultKind{-1};
std::atomic<long> faultAt{0};

// True when this call is the one that fails; the system's error is set.
bool Strikes(Kind kind) {
    long n = counted[kind].fetch_add(1) + 1;
    if (faultKind.load() != kind || n != faultAt.load()) return false;
    SetLastError(kInfo[kind].error);
    return true;
}

BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    if (!Strikes(kWrite)) return Real().writeFile(file, data, size, written, at);
    if (written) *written = 0;
    return FALSE;
}

BOOL WINAPI Flush(HANDLE file) { return !Strikes(kFlush) && Real().flushFileBuffers(file); }

BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    return !Strikes(kSetInformation) && Real().setFileInformationByHandle(file, kind, info, size);
}

BOOL WINAPI SetTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    return !Strikes(kSetTime) && Real().setFileTime(file, creation, lastAccess, lastWrite);
}

BOOL WINAPI Move(LPCWSTR from, LPCWSTR to) { return !Strikes(kMove) && Real().moveFile(from, to); }

BOOL WINAPI Delete(LPCWSTR path) { return !Strikes(kDelete) && Real().deleteFile(path); }

BOOL WINAPI SetAttributes(LPCWSTR path, DWORD attributes) {
    return !Strikes(kSetAttributes) && Real().setFileAttributes(path, attributes);
}

BOOL WINAPI SetSecurity(HANDLE object, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    return !Strikes(kSetSecurity) && Real().setKernelObjectSecurity(object, what, descriptor);
}

}  // namespace

int FaultKinds() { return kKinds; }

const char* FaultKindName(int kind) { return kind >= 0 && kind < kKinds ? kInfo[kind].name : "?"; }

void SetCallFault(int kind, long n) {
    Real();
    for (auto& c : counted) c = 0;
    faultKind = n > 0 ? kind : -1;
    faultAt = n;
    if (n == 0) {
        winWriteCalls = Real();
        return;
    }
    winWriteCalls = {Write, Flush, SetInformation, SetTime, Move, Delete, SetAttributes, SetSecurity};
}

long FaultCallsCounted(int kind) { return kind >= 0 && kind < kKinds ? counted[kind].load() : 0; }
#endif
