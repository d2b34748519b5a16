/*
 * Runs each test registered through ABI_TEST against the plugin named by the first argument, which
 * is loaded into the shared export table before any test body runs. A test counts as failed when
 * its body raised the shared failure count through Fail, so a failed check never stops the rest of
 * that test.
 */
#include "tests/abi/harness.h"

#include <stdlib.h>
#include <string.h>

#include "hostlib/plugin.h"
#include "tests/abi/host.h"

namespace abi {

namespace {
int g_failures = 0;
int g_offset = 0;
}  // namespace

std::vector<TestCase>& Registry() {
    static std::vector<TestCase> tests;
    return tests;
}

void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    printf("  %s:%d: failed: %s\n", file, line, what.c_str());
    fflush(stdout);
}

int UtcOffsetMinutes() { return g_offset; }

}  // namespace abi

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PLUGIN [--utc-offset-minutes N] [--filter TEXT]\n", argv[0]);
        return 2;
    }
    const char* filter = nullptr;
    // Options are read in pairs after the plugin path; an unknown option, or a last one with no
    // value after it, is skipped.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--utc-offset-minutes")) abi::g_offset = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--filter")) filter = argv[i + 1];
    }
    std::string error;
    if (!hostlib::LoadPlugin(argv[1], &abi::wcx, &error)) {
        fprintf(stderr, "cannot load the plugin %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    int passed = 0, failed = 0;
    for (const abi::TestCase& t : abi::Registry()) {
        if (filter && !strstr(t.name, filter)) continue;
        int before = abi::g_failures;
        t.body();
        if (abi::g_failures == before) {
            ++passed;
        } else {
            ++failed;
            printf("FAILED %s\n", t.name);
        }
        fflush(stdout);
    }
    printf("%d passed, %d failed\n", passed, failed);
    // A filter that matches no test also exits with 1, since nothing passed.
    return failed == 0 && passed > 0 ? 0 : 1;
}
