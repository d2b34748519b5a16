/*
 * Feeds each input to Delete in place, one scratch area kept across runs.
 */
#include "fuzz/drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    fuzzdrive::AbortIf(fuzzdrive::Delete(scratch, data, size, fuzzdrive::Way::InPlace), "delete in place");
    return 0;
}
