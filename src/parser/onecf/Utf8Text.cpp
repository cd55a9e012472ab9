#include "parser/onecf/Utf8Text.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::onecf {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

inline bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the run of bytes from p that are copied unchanged: ASCII (with `xml` only the
// ASCII characters XML allows) and, sixteen bytes a step, two-byte characters.
inline size_t plainRun(const uint8_t* p, size_t n, bool xml) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8(9), lf = _mm_set1_epi8(10), cr = _mm_set1_epi8(13);
  const __m128i leadBits = _mm_set1_epi8(static_cast<char>(0xE0)),
                lead = _mm_set1_epi8(static_cast<char>(0xC0)),
                overlong = _mm_set1_epi8(static_cast<char>(0xC1)),
                contBits = _mm_set1_epi8(static_cast<char>(0xC0)),
                cont = _mm_set1_epi8(static_cast<char>(0x80));
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned mask;
    if (xml) {
      // Signed compare: bytes of 0x80 and more are negative and count as "below space" too.
      __m128i low = _mm_cmplt_epi8(v, space);
      __m128i ok = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                _mm_cmpeq_epi8(v, cr));
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ok, low)));
    } else {
      mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    }
    if (mask != 0 && _mm_movemask_epi8(v) != 0) {
      // Leads 0xC2..0xDF followed by a continuation byte, wholly in the block, are well-formed
      // characters that XML allows.
      const __m128i leadByte =
          _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lead), _mm_cmpeq_epi8(v, overlong)),
                           _mm_cmpeq_epi8(_mm_and_si128(v, leadBits), lead));
      const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(leadByte));
      const unsigned conts = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, contBits), cont)));
      const unsigned pairs = leads & (conts >> 1);
      mask &= ~(pairs | (pairs << 1));
    }
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    uint8_t b = p[i];
    if (b >= 0x80) break;
    if (xml && b < 0x20 && b != 9 && b != 10 && b != 13) break;
  }
  return i;
}

}  // namespace

// Length of the well-formed sequence at p (2 to 4 bytes) that is copied unchanged, 0 otherwise.
inline size_t plainSequence(const uint8_t* p, size_t left, bool xml) {
  const uint8_t b1 = p[0];
  if (b1 >= 0xC2 && b1 <= 0xDF) return left >= 2 && isCont(p[1]) ? 2 : 0;
  if ((b1 & 0xF0) == 0xE0) {
    if (left < 3 || !isCont(p[1]) || !isCont(p[2])) return 0;
    if (b1 == 0xE0 && p[1] < 0xA0) return 0;                          // overlong
    if (b1 == 0xED && p[1] >= 0xA0) return 0;                         // surrogate
    if (xml && b1 == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (b1 >= 0xF0 && b1 <= 0xF4) {
    if (left < 4 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3])) return 0;
    if (b1 == 0xF0 && p[1] < 0x90) return 0;
    if (b1 == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void appendDecoded(std::string& out, const uint8_t* p, size_t n, bool xml) {
  size_t i = 0;
  while (i < n) {
    // The longest stretch that is copied unchanged, appended at once.
    const size_t from = i;
    for (;;) {
      i += plainRun(p + i, n - i, xml);
      if (i >= n || p[i] < 0x80) break;
      // Runs of multi-byte characters (Cyrillic text) without going back to the vector scan
      // for every character; single spaces between words are taken here too.
      size_t len;
      while ((len = plainSequence(p + i, n - i, xml)) != 0) {
        i += len;
        if (i < n && p[i] == ' ') ++i;
        if (i >= n || p[i] < 0x80) break;
      }
      if (i >= n || p[i] >= 0x80) break;
    }
    if (i > from) out.append(reinterpret_cast<const char*>(p + from), i - from);
    if (i >= n) break;
    const DecodedChar c = decodeChar(p + i, n - i, xml);
    if (c.kind == DecodedChar::COPY)
      out.append(reinterpret_cast<const char*>(p + i), c.length);
    else if (c.kind == DecodedChar::REPLACED)
      out += REPLACEMENT;
    else
      out += '?';
    i += c.length;
  }
}

size_t indexOfNonWhitespace(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && isTJWhitespace(static_cast<uint8_t>(bytes[i]))) ++i;
  return i;
}

size_t lastIndexOfNonWhitespace(std::string_view bytes) {
  size_t i = bytes.size();
  while (i > 0 && isTJWhitespace(static_cast<uint8_t>(bytes[i - 1]))) --i;
  return i;
}

std::string_view strip(std::string_view text) {
  const size_t left = indexOfNonWhitespace(text);
  if (left == text.size()) return {};
  const size_t right = lastIndexOfNonWhitespace(text);
  return text.substr(left, right - left);
}

std::string_view lastLine(std::string_view text) {
  size_t end = text.size();
  for (;;) {
    if (end == 0) return {};
    if (text[end - 1] == '\n') {
      --end;
      continue;
    }
    // memrchr: the standard search goes back a byte at a time.
    const void* lf = ::memrchr(text.data(), '\n', end);
    const size_t start =
        lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : 0;
    std::string_view line = strip(text.substr(start, end - start));
    if (!line.empty()) return line;
    end = start;
  }
}

}  // namespace zarvent::parser::onecf
