#include "v8/ras/internal/admin/Dates.h"

#include <cstdio>
#include <ctime>

namespace zarvent::v8::ras::internal::admin {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The local broken-down time of an instant, under the TZ the process has now.
struct tm localTime(int64_t instantMillis) {
  tzset();  // localtime_r need not look at TZ again by itself
  time_t seconds = static_cast<time_t>(floorDiv(instantMillis, 1000));
  struct tm parts {};
  if (localtime_r(&seconds, &parts) == nullptr) {
    // Out of the platform's range: fall back to UTC, which never fails for 64-bit time_t.
    gmtime_r(&seconds, &parts);
  }
  return parts;
}

bool numericZoneName(const char* name) {
  if (name == nullptr || *name == '\0') return true;
  char c = name[0];
  return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

int64_t localOffsetMillis(int64_t instantMillis) {
  return static_cast<int64_t>(localTime(instantMillis).tm_gmtoff) * 1000;
}

Date dateFromTicks(int64_t ticks) {
  if (ticks < 1) return Date{0};
  int64_t local = (ticks - kTicksAt1970) / 10;  // truncates toward zero
  return Date{local - localOffsetMillis(local)};
}

std::string dateText(Date date) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t = localTime(date.millis);
  std::string zone;
  if (numericZoneName(t.tm_zone)) {
    long offset = t.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buf[32];
    std::snprintf(buf, sizeof buf, "GMT%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
    zone = buf;
  } else {
    zone = t.tm_zone;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %s %lld", kDays[t.tm_wday % 7],
                kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, zone.c_str(),
                static_cast<long long>(t.tm_year) + 1900);
  return buf;
}

}  // namespace zarvent::v8::ras::internal::admin
