#pragma once
#include <cstdint>
#include <string>

namespace vantrel {

// A point in time as a day count since 1899-12-30 00:00, the time of day as the fraction.
using TDateTime = double;

// False (and no value) when a field is out of range or the day does not exist in that month.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);

// Seconds since 1970-01-01 00:00 UTC as a UTC date-time.
TDateTime UnixToDateTime(int64_t seconds);
// A UTC date-time expressed in the machine's local time zone.
TDateTime UtcToLocal(TDateTime utc);

// "yyyy-mm-dd hh:nn:ss".
std::string FormatDateTimeText(TDateTime value);
// "yyyy-mm-ddThh:nn:ss" (ISO 8601, no zone: the value is shown as stored).
std::string FormatDateTimeIso(TDateTime value);

}  // namespace vantrel
