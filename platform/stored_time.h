// Times as archives store them and Windows counts them: 100 ns ticks from
// 1601-01-01, in local time inside an archive and UTC on disk. The calendar
// and the conversions between local time and UTC.
#pragma once

#include <stdint.h>

constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// From 1601-01-01 to 1970-01-01, where Unix times start.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// A tick count as a date and a time of day.
struct CivilTime {
    int year, month, day;  // month and day from 1
    int hour, minute, second, millisecond;
    int weekday;  // 0 for Sunday
};
// False for ticks with the top bit set, which name no time.
bool CivilFromTicks(uint64_t ticks, CivilTime* out);

// Ticks of a Unix time; values no tick count holds wrap around.
uint64_t TicksFromUnix(int64_t seconds, long nanoseconds);

// Between UTC and local time, by the offset of the zone now, as Windows
// converts stored times.
uint64_t LocalFromUtc(uint64_t utc);
uint64_t UtcFromLocal(uint64_t local);
