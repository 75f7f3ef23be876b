#pragma once
#include <cstdint>

#include "scan/date_time.h"

namespace vantrel {

// A FILETIME (100-nanosecond intervals since 1601-01-01 00:00 UTC) as a UTC date-time, to the
// millisecond (shown to the second as stored, never rounded to a coarser grid). False for 0 and for
// values past the last representable day.
bool FileTimeToDateTime(uint64_t fileTime, TDateTime& out);

}  // namespace vantrel
