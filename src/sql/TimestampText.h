// Date-and-time texts as servers send them ("2024-05-01 10:00:00.123456+05:30", "0044-03-15
// 12:00:00 BC") turned into milliseconds since 1970-01-01 UTC. Fractions below a millisecond
// are dropped (towards the past).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvent::sql {

struct WallClock {
  int64_t year = 1970;  // astronomical: 1 BC is 0
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int millis = 0;
  std::optional<int> offsetSeconds;  // east of UTC, when the text has one
};

// "YYYY-MM-DD[ T]HH:MM:SS[.f...][Z|±HH[:MM[:SS]]|±HHMM][ BC]"; std::nullopt when it is not.
std::optional<WallClock> parseWallClock(std::string_view text);

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day);

// The instant: with the text's offset, or else reading the wall clock in the host's local time
// zone (the C library's, TZ honoured).
int64_t toEpochMillis(const WallClock& clock);

// "HH:MM:SS" with the fraction cut to milliseconds and without trailing zeros ("12:00:00.5");
// text that does not look like a time is returned as it is.
std::string_view trimTimeFraction(std::string_view time);

}  // namespace zarvent::sql
