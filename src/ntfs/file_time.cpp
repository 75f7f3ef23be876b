#include "ntfs/file_time.h"

namespace vantrel {

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr double kMillisecondsPerDay = 86400000.0;
// 1601-01-01 and 9999-12-31 as day counts since 1899-12-30.
constexpr double kFileTimeEpoch = -109205.0;
constexpr double kLastDay = 2958465.0;

}  // namespace

bool FileTimeToDateTime(uint64_t fileTime, TDateTime& out) {
  if (fileTime == 0) return false;
  // Whole milliseconds, cut rather than rounded: a day count keeps them exactly, so the time read
  // back is the stored one and its second never moves up.
  const uint64_t milliseconds = fileTime / kTicksPerMillisecond;
  const double value = kFileTimeEpoch + static_cast<double>(milliseconds) / kMillisecondsPerDay;
  if (value >= kLastDay + 1.0) return false;
  out = value;
  return true;
}

}  // namespace vantrel
