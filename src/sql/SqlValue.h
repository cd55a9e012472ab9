// One column value as a driver delivers it, and its JSON form in an /execquery row. Texts and
// bytes are views into the driver's row buffers: valid only while the row is being written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvent::sql {

struct SqlValue {
  enum class Kind {
    Null,
    Bool,
    Int,       // 64-bit integer
    Decimal,   // exact decimal, `text` holds its plain digits ("-12.50")
    Double,    // `real`; `single` for a 4-byte float
    Text,      // UTF-8 `text`
    Bytes,     // raw bytes in `text`, written as Base64
    Instant,   // `integer` ms since 1970-01-01 UTC
    DateTime,  // date/time `text` shown as it is ("2024-05-01", "12:00:00.5", "infinity")
  };

  Kind kind = Kind::Null;
  bool boolean = false;
  bool single = false;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;

  static SqlValue null() { return {}; }
  static SqlValue of(bool b) {
    SqlValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
  }
  static SqlValue ofInt(int64_t i) {
    SqlValue v;
    v.kind = Kind::Int;
    v.integer = i;
    return v;
  }
  static SqlValue ofInstant(int64_t ms) {
    SqlValue v;
    v.kind = Kind::Instant;
    v.integer = ms;
    return v;
  }
  static SqlValue ofDouble(double d, bool single = false) {
    SqlValue v;
    v.kind = Kind::Double;
    v.real = d;
    v.single = single;
    return v;
  }
  static SqlValue ofText(Kind kind, std::string_view text) {
    SqlValue v;
    v.kind = kind;
    v.text = text;
    return v;
  }
};

// Appends the JSON form of `value`: null, true/false, numbers (decimals in the scientific-string
// form of their digits; a non-finite double as "NaN", "Infinity", "-Infinity"), strings, Base64.
void appendJson(std::string& out, const SqlValue& value);

// Standard Base64 with "=" padding and no line breaks.
void appendBase64(std::string& out, std::string_view bytes);

}  // namespace zarvent::sql
