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

// Faults by kind of call, for sweeps that fail each kind in turn: on Windows
// each of the write-side calls in the disk service's table is a kind; on
// POSIX all of them are one kind, the countdown's above.
int FaultKinds();
const char* FaultKindName(int kind);
// From now on the nth call of kind fails, as the system fails it when the
// disk is full or the file not to be changed; n < 0 only counts, 0 puts the
// real calls back. The counts start over.
void SetCallFault(int kind, long n);
// Calls of kind since SetCallFault.
long FaultCallsCounted(int kind);
