// Write faults for the tests, put into the POSIX layer's table of write-side
// system calls: with the countdown at n > 0, the nth write-side operation from
// then on fails as on a full disk. Each 4 KiB of a stream's write counts as
// one, so that a fault can strike within a large write; a write cut short
// returns a short count, as a real file does. A file's sync, a move, a
// replacement, naming a file and giving it a mode or an owner count as one
// each; making and removing files never fail. 0 puts the real calls back.
#pragma once

void SetWriteFaultCountdown(long n);
// While set, files without a name cannot be made, as on a file system that
// has none: changes then name their files from the start.
void SetUnnamedFilesRefused(bool refused);
// Write-side operations counted since the countdown was last set.
long WriteOperationsCounted();

// Each kind of call in the table, to be failed on its own.
enum class DiskCall {
    Write, Pwrite, Fsync, Ftruncate, Rename, Renameat2, Link, Open, Linkat, Unlink, Unlinkat, Fchmod, Fchown, Futimens,
    Close, Count
};
const char* DiskCallName(DiskCall which);
// From now on counts the calls of the table by kind and, with n > 0, fails
// the nth call of the kind which: a write as on a full disk, the others as
// refused (a close closes all the same). A negative n counts without failing;
// 0 stops and puts the real calls back.
void SetCallFault(DiskCall which, long n);
long CallsCounted(DiskCall which);
// The same by number, as every system has them, for sweeps that run on
// each: on Windows each of the calls in the disk service's table is a kind,
// on POSIX each DiskCall.
int FaultKinds();
const char* FaultKindName(int kind);
// From now on the nth call of kind fails, as the system fails it when the
// disk is full or the file not to be changed; n < 0 only counts, 0 puts the
// real calls back. The counts start over.
void SetCallFault(int kind, long n);
// Calls of kind since SetCallFault.
long FaultCallsCounted(int kind);
