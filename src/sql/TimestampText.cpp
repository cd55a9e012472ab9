#include "sql/TimestampText.h"

#include <ctime>

namespace zarvent::sql {

namespace {

bool digitsAt(std::string_view t, size_t at, size_t n, int64_t& value) {
  if (at + n > t.size()) return false;
  int64_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  value = v;
  return true;
}

// Seconds east of UTC that the local zone has at the UTC instant `utc`.
long localOffsetAt(int64_t utc) {
  std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<WallClock> parseWallClock(std::string_view t) {
  WallClock c;
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i < 4 || i > 9) return std::nullopt;
  int64_t v = 0;
  digitsAt(t, 0, i, c.year);
  if (i >= t.size() || t[i] != '-' || !digitsAt(t, i + 1, 2, v)) return std::nullopt;
  c.month = static_cast<int>(v);
  i += 3;
  if (i >= t.size() || t[i] != '-' || !digitsAt(t, i + 1, 2, v)) return std::nullopt;
  c.day = static_cast<int>(v);
  i += 3;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31) return std::nullopt;
  if (i < t.size() && (t[i] == ' ' || t[i] == 'T') && i + 1 < t.size() && t[i + 1] >= '0' &&
      t[i + 1] <= '9') {
    ++i;
    int64_t h = 0, mi = 0, s = 0;
    if (!digitsAt(t, i, 2, h) || i + 2 >= t.size() || t[i + 2] != ':' ||
        !digitsAt(t, i + 3, 2, mi) || i + 5 >= t.size() || t[i + 5] != ':' ||
        !digitsAt(t, i + 6, 2, s))
      return std::nullopt;
    c.hour = static_cast<int>(h);
    c.minute = static_cast<int>(mi);
    c.second = static_cast<int>(s);
    i += 8;
    if (i < t.size() && t[i] == '.') {
      ++i;
      int digits = 0, ms = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (digits < 3) ms = ms * 10 + (t[i] - '0');
        ++digits;
        ++i;
      }
      if (digits == 0) return std::nullopt;
      for (int k = digits; k < 3; ++k) ms *= 10;
      c.millis = ms;
    }
    if (i < t.size() && t[i] == 'Z') {
      c.offsetSeconds = 0;
      ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      const int sign = t[i] == '-' ? -1 : 1;
      ++i;
      int64_t oh = 0, om = 0, os = 0;
      if (!digitsAt(t, i, 2, oh)) return std::nullopt;
      i += 2;
      if (i < t.size() && t[i] == ':') {
        if (!digitsAt(t, i + 1, 2, om)) return std::nullopt;
        i += 3;
        if (i < t.size() && t[i] == ':') {
          if (!digitsAt(t, i + 1, 2, os)) return std::nullopt;
          i += 3;
        }
      } else if (digitsAt(t, i, 2, om)) {
        i += 2;
      }
      c.offsetSeconds = static_cast<int>(sign * (oh * 3600 + om * 60 + os));
    }
  }
  if (i + 3 == t.size() && t.substr(i) == " BC") {
    c.year = 1 - c.year;
    i += 3;
  } else if (i + 3 == t.size() && t.substr(i) == " AD") {
    i += 3;
  }
  if (i != t.size()) return std::nullopt;
  return c;
}

int64_t toEpochMillis(const WallClock& c) {
  const int64_t wall =
      daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  int64_t utc;
  if (c.offsetSeconds) {
    utc = wall - *c.offsetSeconds;
  } else {
    // The offset in force at the wall-clock time: guess with the offset at `wall` read as UTC,
    // then correct once with the offset at that guess (right on both sides of a change).
    utc = wall - localOffsetAt(wall);
    utc = wall - localOffsetAt(utc);
  }
  return utc * 1000 + c.millis;
}

std::string_view trimTimeFraction(std::string_view time) {
  size_t dot = time.find('.');
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return time;
  if (dot == std::string_view::npos) return time;
  size_t end = std::min(time.size(), dot + 4);
  for (size_t i = dot + 1; i < end; ++i)
    if (time[i] < '0' || time[i] > '9') return time;
  while (end > dot + 1 && time[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  return time.substr(0, end);
}

}  // namespace zarvent::sql
