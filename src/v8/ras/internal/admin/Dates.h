// 1C dates: tick counts (tenths of a millisecond since 0001-01-01 in the server's local wall
// clock) turned into instants, and the text form records print dates in. Both read the local
// zone of the process (TZ) at every call.
#pragma once

#include <cstdint>
#include <string>

namespace zarvent::v8::ras::internal::admin {

// An instant: milliseconds since 1970-01-01 00:00:00 UTC.
struct Date {
  int64_t millis = 0;
  bool operator==(const Date&) const = default;
};

// Ticks between 0001-01-01 and 1970-01-01.
constexpr int64_t kTicksAt1970 = 621355968000000;

// A count below 1 is the instant 0; any other count is the local wall-clock time made into an
// instant with the offset the local zone has at that wall-clock time taken as UTC.
Date dateFromTicks(int64_t ticks);

// "Thu Jan 01 03:00:00 MSK 1970": weekday, month, day, time, zone short name and year in the
// local zone. A zone whose short name is numeric or missing prints as "GMT+hh:mm".
std::string dateText(Date date);

// The offset from UTC, in milliseconds, that the local zone has at `instantMillis`.
int64_t localOffsetMillis(int64_t instantMillis);

}  // namespace zarvent::v8::ras::internal::admin
