// Vector scanning of journal bytes: the run of a value's bytes up to the next byte the reader
// must look at, and the run of a value's text that decoding and JSON leave as it is. Sixteen
// bytes a step with SSE2, thirty-two with AVX2 where the processor has it; the choice is made
// once, here, and the narrow and wide forms give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvent::parser::onecf::vector_scan {

// Whether the wide forms are used.
bool wide();

// The first byte from p on that needs a look in a value: `stop1`, `stop2`, a byte that does not
// begin a character (lead and continuation bytes) lying wholly before `lim`, or `lim`. Line
// feeds passed are added to `lines` when `countLines` is set.
const uint8_t* valueStop(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                         bool countLines, int64_t& lines);

// The first byte from p on that ends a run of name bytes: one from 0x80 up, a line feed, a
// carriage return, a quotation mark, an apostrophe, a comma, a hyphen or an equals sign; or lim.
const uint8_t* nameEnd(const uint8_t* p, const uint8_t* lim);

// Copies to `out`, and goes on with textHash `hash` over, the run of bytes from p (of the n
// there) made of characters that decoding and JSON leave unchanged: ASCII other than control
// characters, the quotation mark and the reverse solidus, and two-byte characters (lead
// 0xC2..0xDF) lying wholly in a block. Returns the run's length: it ends at a byte that is not
// such (or that begins a character across the end of a block), or at the end. May store up to 32
// bytes past the run's copy.
size_t plainText(char* out, const uint8_t* p, size_t n, uint32_t& hash);

// Both forms, for tests; the wide ones only where wide() holds.
const uint8_t* valueStopNarrow(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                               bool countLines, int64_t& lines);
const uint8_t* valueStopWide(const uint8_t* p, const uint8_t* lim, uint8_t stop1, uint8_t stop2,
                             bool countLines, int64_t& lines);
size_t plainTextNarrow(char* out, const uint8_t* p, size_t n, uint32_t& hash);
size_t plainTextWide(char* out, const uint8_t* p, size_t n, uint32_t& hash);

}  // namespace zarvent::parser::onecf::vector_scan
