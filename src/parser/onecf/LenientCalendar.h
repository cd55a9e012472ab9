// Calendar arithmetic of the technological-journal parser, in UTC: lenient field setting
// (out-of-range fields roll into the next larger unit) and "yyyyMMddHHmmss" formatting that
// floors negative times and, like the usual Gregorian calendar, writes instants before
// 1582-10-15 as Julian dates.
#pragma once

#include <cstdint>
#include <string>

namespace zarvent::parser::onecf {

// Milliseconds since 1970-01-01T00:00Z of the given Gregorian fields (the parser gives years
// from 1970 on); `month0` counts from 0 and any field
// may lie outside its range (month -1 is December of the year before, day 0 the last day of the
// month before, hour 24 the next day's midnight).
int64_t lenientUtcMillis(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute,
                         int64_t second, int64_t millis);

// "yyyyMMddHHmmss" of the instant `millis` after 1970-01-01T00:00Z (before it when negative).
// Years before the common era are written as years of their era; years over 9999 in full.
std::string formatDateTime14(int64_t millis);

}  // namespace zarvent::parser::onecf
