// A value's text written as JSON in one walk over its journal bytes: decoded as appendDecoded
// decodes them, escaped as the JSON writer escapes the decoded text, and hashed as textHash
// hashes it, sixteen bytes a step where the bytes allow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvent::parser::onecf {

// Room writeValueText may use for n bytes: the longest escape is six bytes, and whole blocks
// are stored past the end of what is written.
constexpr size_t valueTextRoom(size_t n) { return 6 * n + 32; }

// Writes at `out` the JSON-escaped text (without quotation marks) that decoding bytes [p, p + n)
// gives (with `xmlCharsOnly`, characters XML does not allow as "?"), continues `hash` over that
// text, and returns where the writing ends. `out` must have valueTextRoom(n) bytes of room.
char* writeValueText(char* out, const uint8_t* p, size_t n, bool xmlCharsOnly, uint32_t& hash);

}  // namespace zarvent::parser::onecf
