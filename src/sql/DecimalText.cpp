#include "sql/DecimalText.h"

#include <stdexcept>

namespace zarvent::sql {

void appendScientificString(std::string& out, std::string_view plain) {
  size_t i = 0;
  bool negative = false;
  if (i < plain.size() && (plain[i] == '-' || plain[i] == '+')) negative = plain[i++] == '-';
  // The unscaled digits without leading zeros, and the scale (digits after the point).
  std::string digits;
  digits.reserve(plain.size());
  long scale = 0;
  bool point = false, any = false;
  for (; i < plain.size(); ++i) {
    char c = plain[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (point) ++scale;
      if (!(digits.empty() && c == '0')) digits += c;
    } else {
      throw std::invalid_argument("not a decimal number: " + std::string(plain));
    }
  }
  if (!any) throw std::invalid_argument("not a decimal number: " + std::string(plain));
  const bool zero = digits.empty();
  if (zero) digits = "0";
  if (negative && !zero) out += '-';
  const long n = static_cast<long>(digits.size());
  const long exponent = -scale;
  const long adjusted = exponent + n - 1;
  if (exponent <= 0 && adjusted >= -6) {
    if (exponent == 0) {
      out += digits;
    } else if (n > scale) {
      out.append(digits, 0, n - scale);
      out += '.';
      out.append(digits, n - scale);
    } else {
      out += "0.";
      out.append(scale - n, '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'E';
  if (adjusted > 0) out += '+';
  out += std::to_string(adjusted);
}

std::string toScientificString(std::string_view plain) {
  std::string out;
  appendScientificString(out, plain);
  return out;
}

}  // namespace zarvent::sql
