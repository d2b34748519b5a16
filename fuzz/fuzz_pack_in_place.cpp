/*
 * Fuzz target that runs each input through fuzzdrive::Pack the in-place way, aborting when the
 * oracle finds something wrong.
 */
#include "fuzz/drivers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzdrive::ZoneEastOfUtc();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    fuzzdrive::AbortIf(fuzzdrive::Pack(scratch, data, size, fuzzdrive::Way::InPlace), "pack in place");
    return 0;
}
