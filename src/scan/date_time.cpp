/*
 * Converts between calendar fields, Unix seconds and TTimestamp ticks counted from 1601-01-01 on
 * the file-time clock, and formats timestamps as text. Encoding checks the fields, turns the date
 * into days since 1970 with DaysFromCivil and adds them to kUnixEpoch. Decoding splits the ticks
 * into whole days and a time of day, and CivilFromDays turns the days back into a date.
 */
#include "scan/date_time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace vantrel {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0001-01-01 to the given date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls last and a January or February date
  // belongs to the year before. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Floors negative day counts into the previous 400-year era of 146097 days, so dates before 1970
  // decode too.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// The seconds since 1970 of 1601-01-01 and of 10000-01-01.
constexpr int64_t kFirstUnixSecond = -(kUnixEpoch.time_since_epoch().count() / kTicksPerSecond);
// From the epoch constants: (2'650'467'744'000'000'000 - 116'444'736'000'000'000) / 10^7 gives
// 253402300800 seconds.
constexpr int64_t kPastLastUnixSecond = (kPastLastDay - kUnixEpoch).count() / kTicksPerSecond;

}  // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TTimestamp& out) {
  // month is checked before DaysInMonth indexes kDays with it, so the short-circuit order keeps
  // month 13 from reading past the table; 2023-02-29 fails because DaysInMonth gives 28.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  out = kUnixEpoch + TTicks{days * kTicksPerDay + (hour * 3600 + minute * 60 + second) * kTicksPerSecond +
                            millisecond * kTicksPerMillisecond};
  return true;
}

TTimestamp EncodeDate(int year, int month, int day) {
  TTimestamp value{};
  // An invalid date leaves value at tick 0, which is 1601-01-01 00:00 on the file clock.
  TryEncodeDateTime(year, month, day, 0, 0, 0, 0, value);
  return value;
}

void DecodeDateTime(TTimestamp value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
  const int64_t ticks = (value - kUnixEpoch).count();
  int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  // Division truncates toward zero, so a time before 1970 needs a step back: ticks -1 give days 0
  // and rest -1, which become day -1 and the last tick of that day, 1969-12-31 23:59:59.999.
  if (rest < 0) {
    --days;
    rest += kTicksPerDay;
  }
  CivilFromDays(days, year, month, day);
  const int64_t ms = rest / kTicksPerMillisecond;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

bool IsUnixTimeInRange(int64_t seconds) { return seconds >= kFirstUnixSecond && seconds < kPastLastUnixSecond; }

TTimestamp UnixToDateTime(int64_t seconds, int64_t nanoseconds) {
  seconds = std::clamp(seconds, kFirstUnixSecond, kPastLastUnixSecond - 1);
  nanoseconds = std::clamp<int64_t>(nanoseconds, 0, 999'999'999);
  // The division truncates: 150 ns becomes one tick.
  return kUnixEpoch + TTicks{seconds * kTicksPerSecond + nanoseconds / 100};
}

void DateTimeToUnix(TTimestamp value, int64_t& seconds, int64_t& nanoseconds) {
  const TTicks sinceEpoch = value - kUnixEpoch;
  // floor, not truncation: half a second before 1970 gives seconds -1 and nanoseconds 500000000.
  const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  seconds = whole.count();
  nanoseconds = (sinceEpoch - whole).count() * 100;
}

TTimestamp UtcToLocal(TTimestamp utc) {
  int64_t seconds = 0, nanoseconds = 0;
  DateTimeToUnix(utc, seconds, nanoseconds);
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // A time localtime_r cannot convert comes back unchanged; tm_gmtoff is the zone's offset at that
  // instant, daylight saving included.
  if (localtime_r(&t, &local) == nullptr) return utc;
  return utc + std::chrono::seconds{local.tm_gmtoff};
}

std::string FormatDateTimeText(TTimestamp value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

std::string FormatDateTimeIso(TTimestamp value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  // Years outside 0..9999 cannot fit the four fixed digits below, so fmt prints them whole.
  if (y < 0 || y > 9999) return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
  // By hand otherwise: a large listing formats one of these per file.
  char text[] = "0000-00-00T00:00:00";
  // Writes `digits` digits right to left, padding with zeros: put(5, 3, 2) writes '0' and '3' into
  // text[5] and text[6].
  auto put = [&text](size_t at, int number, int digits) {
    for (int i = digits - 1; i >= 0; --i, number /= 10) text[at + i] = static_cast<char>('0' + number % 10);
  };
  put(0, y, 4);
  put(5, mo, 2);
  put(8, d, 2);
  put(11, h, 2);
  put(14, mi, 2);
  put(17, s, 2);
  // sizeof text counts the terminating zero, which the string leaves out.
  return std::string(text, sizeof text - 1);
}

}  // namespace vantrel
