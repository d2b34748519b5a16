/*
 * Installs failing wrappers into the posixWriteCalls table in one of two modes. The countdown mode
 * fails the nth write-side operation overall, with each 4 KiB piece of a write counted separately
 * and a cut-short write leaving the next write to fail as well. The per-kind mode counts each
 * DiskCall separately and fails the nth call of one kind. Both modes rebuild the table from the
 * Real() snapshot, and SetCallFault first resets the countdown mode so that only one mode is ever
 * active.
 */
#include "tests/support/fault_injection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/posix_calls.h"

namespace {

// The unit of the countdown: each 4096-byte piece of a stream write counts as one operation.
constexpr size_t kPiece = 4096;

// The table as the product sets it, taken before anything is put into it.
const PosixWriteCalls& Real() {
    // Every setter calls Real() before it writes the table, so the snapshot holds the real calls
    // rather than wrappers that would call themselves.
    static const PosixWriteCalls real = posixWriteCalls;
    return real;
}

// countdown is the number of operations left before the fault; counted grows only while countdown
// is positive.
std::atomic<long> countdown{0};
std::atomic<long> counted{0};
// A write cut short leaves the disk full for the write that follows.
std::atomic<bool> diskFull{false};
// Remembered so that each reset of the table puts OpenNamedOnly back in place.
std::atomic<bool> unnamedRefused{false};

// True when this operation is the one that fails.
bool Strikes() {
    // With countdown 3, the first two calls bring it to 2 and then 1; on the third, fetch_sub
    // returns 1 and the call strikes. Countdown is then 0, so later calls are neither counted nor
    // failed.
    if (countdown.load() <= 0) return false;
    counted.fetch_add(1);
    if (countdown.fetch_sub(1) != 1) return false;
    errno = ENOSPC;
    return true;
}

ssize_t Write(int fd, const void* data, size_t size) {
    // exchange clears the flag, so only the single write after a cut-short write fails.
    if (diskFull.exchange(false)) {
        errno = ENOSPC;
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // Example: a 10000-byte write with countdown 2 writes its first piece, strikes at done
        // 4096, sets diskFull and returns 4096.
        if (done % kPiece == 0 && Strikes()) {
            diskFull = done > 0;
            return done > 0 ? ssize_t(done) : -1;
        }
        // The next piece boundary above done, capped at size: from done 4096, the call writes up
        // to byte 8192.
        size_t end = (done / kPiece + 1) * kPiece;
        ssize_t n = Real().write(fd, bytes + done, (end < size ? end : size) - done);
        // A real failure after some bytes are written is reported as a short count, as the system
        // would report it.
        if (n < 0) return done > 0 ? ssize_t(done) : -1;
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t Pwrite(int fd, const void* data, size_t size, off_t at) {
    return Strikes() ? -1 : Real().pwrite(fd, data, size, at);
}

int Fsync(int fd) {
    // A folder is synced after a replacement that has already happened:
    // nothing depends on that sync, so it is no point to fail at.
    struct stat st;
    // Directories pass through without being counted, so a countdown never lands on them.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return Real().fsync(fd);
    return Strikes() ? -1 : Real().fsync(fd);
}

int Rename(const char* from, const char* to) { return Strikes() ? -1 : Real().rename(from, to); }

int Renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return Strikes() ? -1 : Real().renameat2(fromDir, from, toDir, to, flags);
}

int Linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return Strikes() ? -1 : Real().linkat(fromDir, from, toDir, to, flags);
}

int Fchmod(int fd, mode_t mode) { return Strikes() ? -1 : Real().fchmod(fd, mode); }

int Fchown(int fd, uid_t owner, gid_t group) { return Strikes() ? -1 : Real().fchown(fd, owner, group); }

int OpenNamedOnly(const char* path, int flags, mode_t mode) {
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared to avoid also refusing
    // plain directory opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Real().open(path, flags, mode);
}

}  // namespace

void SetUnnamedFilesRefused(bool refused) {
    Real();
    unnamedRefused = refused;
    // Only open is replaced here; any countdown wrappers already in the table stay as they are.
    posixWriteCalls.open = refused ? OpenNamedOnly : Real().open;
}

void SetWriteFaultCountdown(long n) {
    counted = 0;
    diskFull = false;
    countdown = n;
    // Starts again from the real table, which removes any wrappers left by either mode.
    posixWriteCalls = Real();
    if (unnamedRefused) posixWriteCalls.open = OpenNamedOnly;
    if (n <= 0) return;
    posixWriteCalls.write = Write;
    posixWriteCalls.pwrite = Pwrite;
    posixWriteCalls.fsync = Fsync;
    posixWriteCalls.rename = Rename;
    posixWriteCalls.renameat2 = Renameat2;
    posixWriteCalls.linkat = Linkat;
    posixWriteCalls.fchmod = Fchmod;
    posixWriteCalls.fchown = Fchown;
}

long WriteOperationsCounted() { return counted.load(); }

namespace {

constexpr int kKinds = int(DiskCall::Count);
std::atomic<long> callCount[kKinds];
std::atomic<long> failAt{0};
std::atomic<int> failKind{-1};

// True when this call of its kind is the one that fails; errno then says why.
bool Fails(DiskCall which) {
    // Counts are 1-based. A negative failAt never matches, so the calls are counted without any
    // failing.
    long n = callCount[int(which)].fetch_add(1) + 1;
    if (int(which) != failKind.load() || n != failAt.load()) return false;
    errno = which == DiskCall::Write || which == DiskCall::Pwrite ? ENOSPC : EIO;
    return true;
}

ssize_t CallWrite(int fd, const void* data, size_t size) { return Fails(DiskCall::Write) ? -1 : Real().write(fd, data, size); }
ssize_t CallPwrite(int fd, const void* data, size_t size, off_t at) {
    return Fails(DiskCall::Pwrite) ? -1 : Real().pwrite(fd, data, size, at);
}
int CallFsync(int fd) { return Fails(DiskCall::Fsync) ? -1 : Real().fsync(fd); }
int CallFtruncate(int fd, off_t length) { return Fails(DiskCall::Ftruncate) ? -1 : Real().ftruncate(fd, length); }
int CallRename(const char* from, const char* to) { return Fails(DiskCall::Rename) ? -1 : Real().rename(from, to); }
int CallRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return Fails(DiskCall::Renameat2) ? -1 : Real().renameat2(fromDir, from, toDir, to, flags);
}
int CallLink(const char* from, const char* to) { return Fails(DiskCall::Link) ? -1 : Real().link(from, to); }
int CallOpen(const char* path, int flags, mode_t mode) {
    if (Fails(DiskCall::Open)) return -1;
    // A call that is not failed still honours the refusal of unnamed files.
    return unnamedRefused ? OpenNamedOnly(path, flags, mode) : Real().open(path, flags, mode);
}
int CallLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return Fails(DiskCall::Linkat) ? -1 : Real().linkat(fromDir, from, toDir, to, flags);
}
int CallUnlink(const char* path) { return Fails(DiskCall::Unlink) ? -1 : Real().unlink(path); }
int CallUnlinkat(int dir, const char* path, int flags) {
    return Fails(DiskCall::Unlinkat) ? -1 : Real().unlinkat(dir, path, flags);
}
int CallFchmod(int fd, mode_t mode) { return Fails(DiskCall::Fchmod) ? -1 : Real().fchmod(fd, mode); }
int CallFchown(int fd, uid_t owner, gid_t group) { return Fails(DiskCall::Fchown) ? -1 : Real().fchown(fd, owner, group); }
int CallFutimens(int fd, const struct timespec times[2]) {
    return Fails(DiskCall::Futimens) ? -1 : Real().futimens(fd, times);
}
int CallClose(int fd) {
    // A failed close still closes the descriptor, so no descriptor is left open; only the result
    // reports EIO.
    if (!Fails(DiskCall::Close)) return Real().close(fd);
    Real().close(fd);
    errno = EIO;
    return -1;
}

}  // namespace

const char* DiskCallName(DiskCall which) {
    // The order of the names must follow the order of DiskCall.
    static const char* const names[kKinds] = {"write",  "pwrite", "fsync",    "ftruncate", "rename",
                                              "renameat2", "link", "open",    "linkat",    "unlink",
                                              "unlinkat", "fchmod", "fchown", "futimens",  "close"};
    return names[int(which)];
}

void SetCallFault(DiskCall which, long n) {
    // Clears the countdown mode and diskFull and restores the real table, which n == 0 then leaves
    // in place.
    SetWriteFaultCountdown(0);
    for (auto& c : callCount) c = 0;
    failKind = int(which);
    failAt = n;
    if (n == 0) return;
    posixWriteCalls = {CallWrite,  CallPwrite, CallFsync,    CallFtruncate, CallRename,
                       CallRenameat2, CallLink, CallOpen,    CallLinkat,    CallUnlink,
                       CallUnlinkat, CallFchmod, CallFchown, CallFutimens,  CallClose};
}

long CallsCounted(DiskCall which) { return callCount[int(which)].load(); }

int FaultKinds() { return int(DiskCall::Count); }

const char* FaultKindName(int kind) { return DiskCallName(DiskCall(kind)); }

void SetCallFault(int kind, long n) { SetCallFault(DiskCall(kind), n); }

long FaultCallsCounted(int kind) { return CallsCounted(DiskCall(kind)); }
