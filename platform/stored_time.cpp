/*
 * Turns 100 ns tick counts from 1601-01-01 into calendar dates and times of day, turns Unix times
 * into such ticks, and shifts ticks between UTC and local time. On Windows the shift is done by
 * the system's own conversion. Elsewhere it adds or subtracts the zone's offset at the moment of
 * the call, so a time from another season shifts by today's offset.
 */
#include "platform/stored_time.h"

#include <time.h>

#include <chrono>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

constexpr uint64_t kTicksPerSecond = uint64_t(kFileTimeTicksPerSecond);
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;

#if defined(_WIN32)
// Splits the tick count into FILETIME's low and high 32-bit halves; Ticks joins them back.
FILETIME Ft(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }
uint64_t Ticks(const FILETIME& f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; }
#else
// Seconds east of UTC right now, as Windows uses the current bias.
int64_t CurrentUtcOffsetSeconds() {
    time_t now = time(nullptr);
    struct tm local;
    // Without a local time the offset is 0, and conversions leave times as they are.
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}
#endif

}  // namespace

bool CivilFromTicks(uint64_t t, CivilTime* out) {
    // Below 2^63, t / kTicksPerDay fits the int64_t that days takes.
    if (t >> 63) return false;
    uint64_t inDay = t % kTicksPerDay;
    using namespace std::chrono;
    constexpr sys_days kFirstDay = year(1601) / January / 1;
    // The Unix epoch, 116444736000000000 ticks, is 134774 whole days, which lands on 1970-01-01.
    sys_days on = kFirstDay + days(int64_t(t / kTicksPerDay));
    year_month_day date(on);
    out->year = int(date.year());
    out->month = int(unsigned(date.month()));
    out->day = int(unsigned(date.day()));
    out->weekday = int(weekday(on).c_encoding());
    out->hour = int(inDay / (3600 * kTicksPerSecond));
    out->minute = int(inDay / (60 * kTicksPerSecond) % 60);
    out->second = int(inDay / kTicksPerSecond % 60);
    // A millisecond is 10000 ticks: inDay 12345678 gives 1234 % 1000 = 234.
    out->millisecond = int(inDay / 10000 % 1000);
    return true;
}

uint64_t TicksFromUnix(int64_t seconds, long nanoseconds) {
    // Negative seconds wrap in uint64_t, so the sum still subtracts them from the epoch offset;
    // nanoseconds are truncated to whole 100 ns ticks.
    return uint64_t(kUnixEpochSeconds * kFileTimeTicksPerSecond) + uint64_t(seconds) * kTicksPerSecond +
           uint64_t(nanoseconds / 100);
}

#if defined(_WIN32)
uint64_t LocalFromUtc(uint64_t utc) {
    FILETIME in = Ft(utc), out = in;
    // If the call fails, out still holds the copy of the input, and the time comes back unchanged.
    FileTimeToLocalFileTime(&in, &out);
    return Ticks(out);
}

uint64_t UtcFromLocal(uint64_t local) {
    FILETIME in = Ft(local), out = in;
    LocalFileTimeToFileTime(&in, &out);
    return Ticks(out);
}
#else
// West of UTC the product is negative and wraps in uint64_t, so the sum subtracts.
uint64_t LocalFromUtc(uint64_t utc) { return utc + uint64_t(CurrentUtcOffsetSeconds() * kFileTimeTicksPerSecond); }

uint64_t UtcFromLocal(uint64_t local) { return local - uint64_t(CurrentUtcOffsetSeconds() * kFileTimeTicksPerSecond); }
#endif
