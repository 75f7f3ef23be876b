/*
 * Accepts a FILETIME only when nonzero and below kPastLastDay's tick count, keeping its ticks
 * unchanged.
 */
#include "ntfs/file_time.h"

namespace vantrel {

bool FileTimeToDateTime(uint64_t fileTime, TTimestamp& out) {
  if (fileTime == 0 || fileTime >= static_cast<uint64_t>(kPastLastDay.time_since_epoch().count())) return false;
  out = TTimestamp{TTicks{static_cast<int64_t>(fileTime)}};
  return true;
}

}  // namespace vantrel
