#include "sql/SqlValue.h"

#include <charconv>
#include <cmath>

#include "json/Writer.h"
#include "sql/DecimalText.h"

namespace zarvent::sql {

void appendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  out.reserve(out.size() + (n + 2) / 3 * 4 + 2);
  for (; i + 3 <= n; i += 3) {
    uint32_t w = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[w >> 18];
    out += kAlphabet[(w >> 12) & 63];
    out += kAlphabet[(w >> 6) & 63];
    out += kAlphabet[w & 63];
  }
  if (n - i == 1) {
    uint32_t w = uint32_t{p[i]} << 16;
    out += kAlphabet[w >> 18];
    out += kAlphabet[(w >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t w = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kAlphabet[w >> 18];
    out += kAlphabet[(w >> 12) & 63];
    out += kAlphabet[(w >> 6) & 63];
    out += '=';
  }
}

static void appendDouble(std::string& out, double d, bool single) {
  if (std::isnan(d)) {
    out += "\"NaN\"";
  } else if (std::isinf(d)) {
    out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buf[json::kNumberBufferSize];
    if (single) {
      // The shortest digits of the float itself, not of its widened double.
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d));
      out.append(buf, r.ptr);
    } else {
      out.append(buf, json::formatDouble(d, buf));
    }
  }
}

void appendJson(std::string& out, const SqlValue& value) {
  using Kind = SqlValue::Kind;
  switch (value.kind) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += value.boolean ? "true" : "false";
      break;
    case Kind::Int:
    case Kind::Instant: {
      char buf[json::kNumberBufferSize];
      out.append(buf, json::formatInt(value.integer, buf));
      break;
    }
    case Kind::Decimal:
      appendScientificString(out, value.text);
      break;
    case Kind::Double:
      appendDouble(out, value.real, value.single);
      break;
    case Kind::Text:
    case Kind::DateTime:
      json::appendQuoted(out, value.text);
      break;
    case Kind::Bytes:
      out += '"';
      appendBase64(out, value.text);
      out += '"';
      break;
  }
}

}  // namespace zarvent::sql
