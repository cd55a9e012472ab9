/*
 * Converts calendar fields to UTC milliseconds and milliseconds back to digits through a count of
 * days from 1970-01-01, in integer arithmetic with no shared state. Formatting splits an instant
 * into day and time of day, and the day alone decides between the Gregorian and Julian conversion.
 * Division that rounds down carries both directions across 1970.
 */
#include "parser/onecf/LenientCalendar.h"

namespace zarvent::parser::onecf {

namespace {

constexpr int64_t MS_PER_DAY = 86'400'000;
// First day of the Gregorian calendar, 1582-10-15, in days since 1970-01-01.
constexpr int64_t GREGORIAN_CUTOVER_DAY = -141'427;

// C++ division cuts toward zero, so -1 / 86'400'000 would be day 0; rounding down gives day -1
// with 86'399'999 ms left, which formats as 19691231235959.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years run from March, which puts the leap day last: January 1970 is month index 10 of 1969.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void gregorianFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// Day -141'428, the last before the cutover, gives 1582-10-04, so ten dates are passed over.
void julianFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
  const int64_t c = days + 2440588 + 32082;
  const int64_t dd = floorDiv(4 * c + 3, 1461);
  const int64_t e = c - floorDiv(1461 * dd, 4);
  const int64_t mm = floorDiv(5 * e + 2, 153);
  d = e - floorDiv(153 * mm + 2, 5) + 1;
  m = mm + 3 - 12 * floorDiv(mm, 10);
  y = dd - 4800 + floorDiv(mm, 10);
}

void appendPadded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

}  // namespace

int64_t lenientUtcMillis(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute,
                         int64_t second, int64_t millis) {
  year += floorDiv(month0, 12);
  const int64_t month = floorMod(month0, 12) + 1;
  // Counting from the month's first day lets any `day` through: 0 subtracts one day.
  const int64_t days = daysFromCivil(year, month, 1) + (day - 1);
  return days * MS_PER_DAY + ((hour * 60 + minute) * 60 + second) * 1000 + millis;
}

std::string formatDateTime14(int64_t millis) {
  const int64_t days = floorDiv(millis, MS_PER_DAY);
  const int64_t msOfDay = millis - days * MS_PER_DAY;
  int64_t y, m, d;
  if (days >= GREGORIAN_CUTOVER_DAY)
    gregorianFromDays(days, y, m, d);
  else
    julianFromDays(days, y, m, d);
  // There is no year 0: 0 becomes 1 and -1 becomes 2.
  if (y <= 0) y = 1 - y;  // year of the era before the common era
  const int64_t secOfDay = msOfDay / 1000;
  std::string out;
  out.reserve(16);
  appendPadded(out, y, 4);
  appendPadded(out, m, 2);
  appendPadded(out, d, 2);
  appendPadded(out, secOfDay / 3600, 2);
  appendPadded(out, secOfDay / 60 % 60, 2);
  appendPadded(out, secOfDay % 60, 2);
  return out;
}

}  // namespace zarvent::parser::onecf
