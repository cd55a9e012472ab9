/*
 * Checks the conversion of wire ticks to instants and the text form of instants, both of which
 * depend on the local time zone. A tick is a tenth of a millisecond, counted from the start of
 * year 1 in local time, while an instant holds milliseconds since 1970 in UTC. The zone is
 * process-wide state, so each case sets it before converting.
 */
#include "v8/ras/internal/admin/Dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zarvent::v8::ras::internal::admin {
namespace {

// Each test runs in a process of its own (ctest), so changing TZ here touches no other test.
void useZone(const char* zone) {
  // The 1 replaces a value that is already set; tzset then makes the C library take over the new
  // zone.
  setenv("TZ", zone, 1);
  tzset();
}

struct TickCase {
  const char* zone;
  int64_t ticks;
  int64_t millis;
};

// For example, 638397072000000 less the 621355968000000 ticks at 1970 is 17041104000000, and a
// tenth of that is 1704110400000 ms. Moscow is three hours ahead, so 10800000 ms are taken off
// there. Zero and negative ticks give 0 in both zones, without any shift.
TEST(DatesTest, TicksBecomeInstantsInTheLocalZone) {
  const TickCase cases[] = {
      {"UTC", 0, 0},
      {"UTC", -5, 0},
      {"Europe/Moscow", 0, 0},
      {"Europe/Moscow", INT64_MIN, 0},
      {"UTC", 638397072000000, 1704110400000},
      {"Europe/Moscow", 638397072000000, 1704099600000},
      {"Europe/Moscow", 638397072000007, 1704099600000},  // the last ticks are dropped
      {"UTC", 621355967999995, 0},                        // truncation toward zero
      {"UTC", 621355967999985, -1},
      {"UTC", 1, -62135596799999},
      {"UTC", kTicksAt1970, 0},
      {"Europe/Moscow", kTicksAt1970, -3 * 3600 * 1000},
  };
  for (const TickCase& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(dateFromTicks(c.ticks).millis, c.millis) << c.zone << " " << c.ticks;
  }
}

TEST(DatesTest, TickOneIsShiftedByTheZoneOffsetOfItsTime) {
  useZone("Europe/Moscow");
  // The same conversion by hand: the division cuts toward zero and gives -62135596799999.
  int64_t local = (1 - kTicksAt1970) / 10;
  EXPECT_EQ(dateFromTicks(1).millis, local - localOffsetMillis(local));
  // With an offset of 0 the check above would hold without any shift being applied.
  EXPECT_NE(localOffsetMillis(local), 0);  // local mean time of Moscow
}

TEST(DatesTest, TextFormNamesTheZone) {
  struct Case {
    const char* zone;
    int64_t millis;
    const char* text;
  } cases[] = {
      {"UTC", 0, "Thu Jan 01 00:00:00 UTC 1970"},
      {"Europe/Moscow", 0, "Thu Jan 01 03:00:00 MSK 1970"},
      {"Asia/Dubai", 0, "Thu Jan 01 04:00:00 GMT+04:00 1970"},
      {"America/Sao_Paulo", 0, "Wed Dec 31 21:00:00 GMT-03:00 1969"},
      {"UTC", 1704110400000, "Mon Jan 01 12:00:00 UTC 2024"},
      {"Europe/Moscow", 1704099600000, "Mon Jan 01 12:00:00 MSK 2024"},
      {"UTC", -1, "Wed Dec 31 23:59:59 UTC 1969"},
  };
  // Zones without a letter abbreviation print as GMT with an offset. The text rounds down to the
  // second: -1 ms is 23:59:59 of the day before, not 00:00:00.
  for (const Case& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(dateText(Date{c.millis}), c.text) << c.zone;
  }
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
