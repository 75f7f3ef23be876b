#include "ntfs/file_time.h"

namespace vantrel {

namespace {

// 1/10,000 of a day in 100-nanosecond units.
constexpr uint64_t kTicksPerUnit = 86400000ull;
constexpr double kUnitsPerDay = 10000.0;
// 1601-01-01 and 9999-12-31 as day counts since 1899-12-30.
constexpr double kFileTimeEpoch = -109205.0;
constexpr double kLastDay = 2958465.0;

}  // namespace

bool FileTimeToDateTime(uint64_t fileTime, TDateTime& out) {
  if (fileTime == 0) return false;
  const uint64_t units = fileTime / kTicksPerUnit + (fileTime % kTicksPerUnit >= kTicksPerUnit / 2 ? 1 : 0);
  const double value = kFileTimeEpoch + static_cast<double>(units) / kUnitsPerDay;
  if (value >= kLastDay + 1.0) return false;
  out = value;
  return true;
}

}  // namespace vantrel
