/*
 * Feeds each input to Browse, one scratch area kept across runs.
 */
#include "fuzz/drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    fuzzdrive::AbortIf(fuzzdrive::Browse(scratch, data, size), "browse");
    return 0;
}
