#pragma once
#include <cstdint>

#include "scan/date_time.h"

namespace vantrel {

// A FILETIME (100-nanosecond intervals since 1601-01-01 00:00 UTC) as a UTC time, exactly. False
// for 0 and for values past the last representable day.
bool FileTimeToDateTime(uint64_t fileTime, TTimestamp& out);

}  // namespace vantrel
