// Write faults for the tests, put into the POSIX layer's table of write-side
// system calls: with the countdown at n > 0, the nth write-side operation from
// then on fails as on a full disk. Each 4 KiB of a stream's write counts as
// one, so that a fault can strike within a large write; a write cut short
// returns a short count, as a real file does. A file's sync, a move and a
// replacement count as one each. 0 puts the real calls back.
#pragma once

void SetWriteFaultCountdown(long n);
// Write-side operations counted since the countdown was last set.
long WriteOperationsCounted();
