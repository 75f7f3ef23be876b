#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel {

// 100-nanosecond ticks: the finest step any file system we read stores (NTFS).
using TTicks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// The clock of stored file times: ticks since 1601-01-01 00:00, the epoch of NTFS's FILETIME, so that
// a tick count of 0 is the earliest time any file system stores and a FILETIME converts exactly.
struct TFileClock {
  using rep = int64_t;
  using period = TTicks::period;
  using duration = TTicks;
  using time_point = std::chrono::time_point<TFileClock, TTicks>;
  static constexpr bool is_steady = false;
};

// A point in time to 100 ns. UTC unless the engine that made it says otherwise (FAT keeps local
// time, the tool route shows local time).
using TTimestamp = TFileClock::time_point;

// 1970-01-01 00:00 on the file-time clock.
inline constexpr TTimestamp kUnixEpoch{TTicks{116'444'736'000'000'000}};
// 10000-01-01 00:00: the first time past the last representable day.
inline constexpr TTimestamp kPastLastDay{TTicks{2'650'467'744'000'000'000}};

// False (and no value) when a field is out of range or the day does not exist in that month.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TTimestamp& out);
TTimestamp EncodeDate(int year, int month, int day);
// The fields of a time; the millisecond is cut, never rounded up into the next second.
void DecodeDateTime(TTimestamp value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);

// Whether a count of seconds since 1970 falls in 1601-01-01 .. 9999-12-31, the days a stored time
// can name; outside input may claim any count.
bool IsUnixTimeInRange(int64_t seconds);
// Seconds (and nanoseconds within that second) since 1970-01-01 00:00 UTC; nanoseconds are cut to
// the 100 ns step. Seconds out of range are clamped to that range, nanoseconds to one second.
TTimestamp UnixToDateTime(int64_t seconds, int64_t nanoseconds = 0);
// The inverse: whole seconds since 1970 (rounded down) and the nanoseconds past them (0 to 999,999,900).
void DateTimeToUnix(TTimestamp value, int64_t& seconds, int64_t& nanoseconds);
// A UTC time expressed in the machine's local time zone.
TTimestamp UtcToLocal(TTimestamp utc);

// "yyyy-mm-dd hh:nn:ss", to the second as stored.
std::string FormatDateTimeText(TTimestamp value);
// "yyyy-mm-ddThh:nn:ss" (ISO 8601, no zone: the value is shown as stored), to the second.
std::string FormatDateTimeIso(TTimestamp value);

}  // namespace vantrel
