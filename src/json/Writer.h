// The agent's JSON writers: compact (records on the /logrecords stream, the position store,
// filter texts) and pretty (the configuration file and its display). Both write UTF-8 straight
// into a caller's buffer: texts are escaped in one pass (quotation mark, reverse solidus and
// control characters; everything else as UTF-8, malformed bytes as U+FFFD), integers exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace zarvent::json {

// Room that formatDouble and formatInt need.
constexpr size_t kNumberBufferSize = 32;

// The text of a double as the agent shows numbers: shortest digits that read back to the same
// value, at least one digit after the point ("2.5", "5.0"), and the exponent form ("1.0E7",
// "1.0E-5") when the magnitude is 10^7 or more or below 10^-3. "NaN", "Infinity", "-Infinity".
// Writes into buf (at least kNumberBufferSize bytes) and returns the length; no allocation.
size_t formatDouble(double d, char* buf);
std::string doubleToString(double d);
size_t formatInt(int64_t v, char* buf);

// Appends `text` as a JSON string, quotes included.
void appendQuoted(std::string& out, std::string_view text);

// Compact form: no white space outside texts. A non-finite double is written as a text
// ("NaN"), as plain JSON has no such number.
void appendCompact(std::string& out, const Value& value);
void appendCompact(std::string& out, const Object& object);
std::string toCompact(const Value& value);
// The compact form of `object` written over buffer[at..], growing the buffer's size when it has
// to and never shrinking it; returns where the text ends. Bytes past that are left over from
// earlier use: a buffer kept across calls this way is written without clearing or zero-filling.
size_t writeCompactAt(std::string& buffer, size_t at, const Object& object);
// The same for raw bytes copied as they are (separators between compact texts).
size_t writeRawAt(std::string& buffer, size_t at, std::string_view bytes);
// Pieces of that form written the same way, each returning where its text ends: any value, a
// text (quoted and escaped), an integer.
size_t writeCompactAt(std::string& buffer, size_t at, const Value& value);
size_t writeQuotedAt(std::string& buffer, size_t at, std::string_view text);
size_t writeIntAt(std::string& buffer, size_t at, int64_t v);

// Pretty form: object members one per line, indented two spaces per object level, " : " after
// names; array elements on one line between "[ " and " ]", separated by ", "; empty ones as
// "[ ]" and "{ }"; line feeds; no line end after the last brace.
void appendPretty(std::string& out, const Value& value);
std::string toPretty(const Value& value);

}  // namespace zarvent::json
