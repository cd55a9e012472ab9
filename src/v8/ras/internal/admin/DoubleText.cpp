#include "v8/ras/internal/admin/DoubleText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zarvent::v8::ras::internal::admin {

void appendDoubleText(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc()) {
    out += "NaN";  // cannot happen: 64 bytes hold every double
    return;
  }
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  const size_t e = text.find('e');
  std::string digits;
  digits.reserve(e);
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  // The printed form always shows two significant digits ("5.0E-324"), so when one digit would
  // do, the two-digit decimal nearest the value is printed if it reads back the same
  // ("4.9E-324"); it differs from the one digit only where doubles lie far apart.
  if (digits.size() == 1) {
    char two[32];
    const auto [twoEnd, twoEc] =
        std::to_chars(two, two + sizeof two, std::fabs(value), std::chars_format::scientific, 1);
    double back = 0;
    if (twoEc == std::errc() &&
        std::from_chars(two, twoEnd, back, std::chars_format::scientific).ec == std::errc() &&
        back == std::fabs(value) && two[2] != '0') {
      digits = {two[0], two[2]};
      exponent = std::atoi(std::string(two + 4, twoEnd).c_str());
    }
  }

  // The decimal exponent of the shortest digits decides the form, so 0.001 stays plain while
  // the largest double below it, 9.999999999999998E-4, does not.
  if (exponent >= -3 && exponent < 7) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole, std::string::npos);
      }
    }
    return;
  }
  out += digits[0];
  out += '.';
  if (digits.size() > 1)
    out.append(digits, 1, std::string::npos);
  else
    out += '0';
  out += 'E';
  out += std::to_string(exponent);
}

std::string doubleText(double value) {
  std::string out;
  appendDoubleText(out, value);
  return out;
}

}  // namespace zarvent::v8::ras::internal::admin
