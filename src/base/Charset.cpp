#include "base/Charset.h"

#include <cstdint>

#include "base/SingleByteCharset.h"

namespace zarvent::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `p`, or 0 with `bad` set to the length of the
// maximal ill-formed part to replace.
size_t sequenceLength(const unsigned char* p, size_t left, size_t& bad) {
  unsigned char b = p[0];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= left) {
      bad = k;
      return 0;
    }
    unsigned char c = p[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t bad = 0;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = sequenceLength(p + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void decodeAppend(std::string_view bytes, Charset charset, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  // Fast path: a run of ASCII needs no work in either character set.
  while (i < n && p[i] < 0x80) ++i;
  if (i == n) {
    out.append(bytes);
    return;
  }
  out.append(bytes.data(), i);
  if (charset == Charset::US_ASCII) {
    // Never changed once built, so every thread may share it.
    static const SingleByteDecoder kAscii(asciiTable());
    kAscii.decodeAppend(bytes.substr(i), out);
    return;
  }
  out.reserve(out.size() + n - i + 8);
  while (i < n) {
    size_t start = i;
    while (i < n && p[i] < 0x80) ++i;
    out.append(bytes.data() + start, i - start);
    if (i == n) break;
    size_t bad = 0;
    size_t len = sequenceLength(p + i, n - i, bad);
    if (len != 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
}

}  // namespace zarvent::base
