#include <stdlib.h>
#include <time.h>

#include "fuzz/drivers.h"

// Local time two hours east of UTC, so that the times of packed sources show
// whether they were converted.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "XXX-2", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    fuzzdrive::AbortIf(fuzzdrive::Pack(scratch, data, size), "pack");
    return 0;
}
