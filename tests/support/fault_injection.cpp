#include "tests/support/fault_injection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>

#include "platform/posix_calls.h"

namespace {

constexpr size_t kPiece = 4096;

// The table as the product sets it, taken before anything is put into it.
const PosixWriteCalls& Real() {
    static const PosixWriteCalls real = posixWriteCalls;
    return real;
}

std::atomic<long> countdown{0};
std::atomic<long> counted{0};
// A write cut short leaves the disk full for the write that follows.
std::atomic<bool> diskFull{false};
std::atomic<bool> unnamedRefused{false};

// True when this operation is the one that fails.
bool Strikes() {
    if (countdown.load() <= 0) return false;
    counted.fetch_add(1);
    if (countdown.fetch_sub(1) != 1) return false;
    errno = ENOSPC;
    return true;
}

ssize_t Write(int fd, const void* data, size_t size) {
    if (diskFull.exchange(false)) {
        errno = ENOSPC;
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        if (done % kPiece == 0 && Strikes()) {
            diskFull = done > 0;
            return done > 0 ? ssize_t(done) : -1;
        }
        size_t end = (done / kPiece + 1) * kPiece;
        ssize_t n = Real().write(fd, bytes + done, (end < size ? end : size) - done);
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
    posixWriteCalls.open = refused ? OpenNamedOnly : Real().open;
}

void SetWriteFaultCountdown(long n) {
    counted = 0;
    diskFull = false;
    countdown = n;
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

int FaultKinds() { return 1; }

const char* FaultKindName(int) { return "write-side call"; }

void SetCallFault(int, long n) { SetWriteFaultCountdown(n < 0 ? LONG_MAX : n); }

long FaultCallsCounted(int) { return WriteOperationsCounted(); }
