// EXE half of the Windows environment smoke test.
//   selftest_host          load selftest.dll, call both exports, print
//                          "2 passed, 0 failed" and exit 0 (1 on failure)
//   selftest_host --tz     print the local-time offsets seen by this process
#include <windows.h>
#include <zlib.h> // ZLIB_VERSION only: the EXE does not link zlib

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

typedef int(__stdcall *RoundTripFn)(const unsigned char *, int);
typedef const char *(*VersionFn)(void);

static int g_passed = 0, g_failed = 0;

static void check(bool ok, const char *name, const std::string &detail) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ",
                detail.c_str());
    (ok ? g_passed : g_failed)++;
}

// Offset (minutes) of local time from UTC at a given UTC date, as
// FileTimeToLocalFileTime computes it.
static long long local_offset_minutes(int year, int month, int day) {
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = 12;
    FILETIME utc, local;
    SystemTimeToFileTime(&st, &utc);
    FileTimeToLocalFileTime(&utc, &local);
    ULARGE_INTEGER u, l;
    u.LowPart = utc.dwLowDateTime;
    u.HighPart = utc.dwHighDateTime;
    l.LowPart = local.dwLowDateTime;
    l.HighPart = local.dwHighDateTime;
    return (static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart)) /
           600000000LL;
}

static int tz_report() {
    TIME_ZONE_INFORMATION tzi;
    DWORD id = GetTimeZoneInformation(&tzi);
    char name[64];
    WideCharToMultiByte(CP_UTF8, 0, tzi.StandardName, -1, name, sizeof name, nullptr, nullptr);
    std::printf("filetime_offset_jan=%lld\n", local_offset_minutes(2024, 1, 15));
    std::printf("filetime_offset_jul=%lld\n", local_offset_minutes(2024, 7, 15));
    std::printf("tzi_bias=%ld tzi_id=%lu tzi_name=%s\n", tzi.Bias, id, name);
    // msvcrt's own view (it parses the Windows environment's TZ itself).
    time_t t = 1705320000; // 2024-01-15 12:00:00 UTC
    struct tm *lt = localtime(&t);
    std::printf("crt_localtime_jan=%02d:%02d\n", lt ? lt->tm_hour : -1, lt ? lt->tm_min : -1);
    const char *tz = getenv("TZ");
    std::printf("crt_env_TZ=%s\n", tz ? tz : "(unset)");
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--tz") == 0) return tz_report();

    std::printf("selftest_host: %d-bit\n", static_cast<int>(sizeof(void *) * 8));
    HMODULE dll = LoadLibraryA("selftest.dll");
    if (!dll) {
        std::printf("FAIL LoadLibrary(selftest.dll): error %lu\n", GetLastError());
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    auto roundtrip = reinterpret_cast<RoundTripFn>(GetProcAddress(dll, "StRoundTrip"));
    auto version = reinterpret_cast<VersionFn>(GetProcAddress(dll, "StZlibVersion"));

    std::string text;
    for (int i = 0; i < 500; ++i) text += "G3V0 packer plugin self test. ";
    int packed = roundtrip ? roundtrip(reinterpret_cast<const unsigned char *>(text.data()),
                                       static_cast<int>(text.size()))
                           : -2;
    check(roundtrip && packed > 0 && packed < static_cast<int>(text.size()), "StRoundTrip",
          std::to_string(text.size()) + " -> " + std::to_string(packed) + " bytes");

    const char *v = version ? version() : nullptr;
    check(v && std::strcmp(v, ZLIB_VERSION) == 0, "StZlibVersion",
          std::string(v ? v : "(missing)") + ", expected " + ZLIB_VERSION);

    FreeLibrary(dll);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
