#include "json/Writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/Escape.h"
#include "json/IntegerText.h"

namespace zarvent::json {

size_t formatInt(int64_t v, char* buf) { return writeIntText(v, buf); }

size_t formatDouble(double d, char* buf) {
  auto put = [&](const char* s) {
    size_t n = std::strlen(s);
    std::memcpy(buf, s, n);
    return n;
  };
  if (std::isnan(d)) return put("NaN");
  if (std::isinf(d)) return put(d > 0 ? "Infinity" : "-Infinity");
  if (d == 0) return put(std::signbit(d) ? "-0.0" : "0.0");

  // Shortest round-trip digits, e.g. "-1.2345e+07".
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[24] = {};
  size_t nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);

  size_t n = 0;
  if (negative) buf[n++] = '-';
  double a = std::fabs(d);
  if (a >= 1e-3 && a < 1e7) {
    if (exp >= 0) {
      size_t intDigits = static_cast<size_t>(exp) + 1;
      for (size_t i = 0; i < intDigits; ++i) buf[n++] = i < nd ? digits[i] : '0';
      buf[n++] = '.';
      if (nd > intDigits) {
        for (size_t i = intDigits; i < nd; ++i) buf[n++] = digits[i];
      } else {
        buf[n++] = '0';
      }
    } else {
      buf[n++] = '0';
      buf[n++] = '.';
      for (int i = 0; i < -exp - 1; ++i) buf[n++] = '0';
      for (size_t i = 0; i < nd; ++i) buf[n++] = digits[i];
    }
  } else {
    buf[n++] = digits[0];
    buf[n++] = '.';
    if (nd > 1) {
      for (size_t i = 1; i < nd; ++i) buf[n++] = digits[i];
    } else {
      buf[n++] = '0';
    }
    buf[n++] = 'E';
    auto e = std::to_chars(buf + n, buf + kNumberBufferSize, exp);
    n = static_cast<size_t>(e.ptr - buf);
  }
  return n;
}

std::string doubleToString(double d) {
  char buf[kNumberBufferSize];
  return std::string(buf, formatDouble(d, buf));
}

namespace {

size_t validUtf8Length(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The index of the first byte at or after `i` that is not printable ASCII other than the
// quotation mark and the reverse solidus, or `n`. Sixteen bytes a step where the CPU allows.
size_t plainPrefix(const unsigned char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i reverseSolidus = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed bytes: below the space are the control characters and everything from 0x80 up.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, reverseSolidus)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && kEscapes.kind[s[i]] == 0) ++i;
  return i;
}

// Output into a text's own storage: the text's size is used as room, `len` is what has been
// written, so that small pieces cost a compare and a store instead of a checked append each.
// The caller sets the text's size to `len` at the end.
struct Out {
  std::string& text;
  size_t len;
  // Where this writer started: room is added in proportion to what it wrote, never up to the
  // capacity, so that the bytes it fills stay in proportion to the bytes it writes.
  size_t from = len;

  char* room(size_t n) {
    if (text.size() - len < n) grow(n);
    return text.data() + len;
  }
  void put(char c) {
    *room(1) = c;
    ++len;
  }
  void put(const char* bytes, size_t n) {
    std::memcpy(room(n), bytes, n);
    len += n;
  }
  [[gnu::noinline]] void grow(size_t n) {
    text.resize(len + n + std::max<size_t>(256, len - from));
  }
};

void writeQuotedEscaping(Out& out, std::string_view text, size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;  // start of the pending stretch that needs no change
  while (i < n) {
    i = plainPrefix(s, i, n);
    if (i == n) break;
    unsigned char kind = kEscapes.kind[s[i]];
    if (kind == 3) {
      // Valid UTF-8 stays in the stretch; Cyrillic and other non-ASCII text mostly comes in
      // long runs of such sequences, so take them here without going back to the block scan.
      size_t len;
      while ((len = validUtf8Length(s + i, n - i)) != 0) {
        i += len;
        if (i == n || s[i] < 0x80) break;
      }
      if (len != 0) continue;
    }
    out.put(text.data() + run, i - run);
    if (kind != 3) {
      out.len += writeAsciiEscape(out.room(6), s[i]);
    } else {
      out.put("\xEF\xBF\xBD", 3);
    }
    ++i;
    run = i;
  }
  out.put(text.data() + run, n - run);
}

// `lead` (0 for none) goes before the opening quotation mark and `trail` (0 for none) after the
// closing one: the separators around member names.
inline void writeQuoted(Out& out, std::string_view text, char lead = 0, char trail = 0) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  char* p = out.room(n + 4);
  char* start = p;
  if (lead != 0) *p++ = lead;
  *p++ = '"';
  bool plain;
  if (n < 16) {
    plain = writeShortPlain(p, text.data(), n);
  } else {
    plain = plainPrefix(s, 0, n) == n;
    if (plain) std::memcpy(p, text.data(), n);
  }
  if (plain) {
    p += n;
    *p++ = '"';
    if (trail != 0) *p++ = trail;
    out.len += static_cast<size_t>(p - start);
    return;
  }
  out.len += static_cast<size_t>(p - start);
  writeQuotedEscaping(out, text, 0);
  out.put('"');
  if (trail != 0) out.put(trail);
}

void writeNumber(Out& out, const Value& v) {
  char* p = out.room(kNumberBufferSize + 2);
  if (v.isInt()) {
    out.len += writeIntText(v.asInt(), p);
  } else if (std::isfinite(v.asDouble())) {
    out.len += formatDouble(v.asDouble(), p);
  } else {
    p[0] = '"';
    size_t n = formatDouble(v.asDouble(), p + 1);
    p[n + 1] = '"';
    out.len += n + 2;
  }
}

void writeCompact(Out& out, const Value& v);

void writeCompactObject(Out& out, const Object& o) {
  out.put('{');
  char lead = 0;
  for (const auto& [name, value] : o) {
    writeQuoted(out, name, lead, ':');
    lead = ',';
    // Texts and integers, nearly all of a record's values, without the general dispatch.
    if (value.isString()) {
      writeQuoted(out, value.asString());
    } else if (value.isInt()) {
      out.len += writeIntText(value.asInt(), out.room(kNumberBufferSize));
    } else {
      writeCompact(out, value);
    }
  }
  out.put('}');
}

void writeCompact(Out& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      out.put("null", 4);
      break;
    case Value::Type::Bool:
      if (v.asBool())
        out.put("true", 4);
      else
        out.put("false", 5);
      break;
    case Value::Type::Int:
    case Value::Type::Double:
      writeNumber(out, v);
      break;
    case Value::Type::String:
      writeQuoted(out, v.asString());
      break;
    case Value::Type::Array: {
      out.put('[');
      bool first = true;
      for (const auto& e : v.asArray()) {
        if (!first) out.put(',');
        first = false;
        writeCompact(out, e);
      }
      out.put(']');
      break;
    }
    case Value::Type::Object:
      writeCompactObject(out, v.asObject());
      break;
  }
}

void newline(Out& out, int nesting) {
  const size_t n = static_cast<size_t>(nesting) * 2;
  char* p = out.room(n + 1);
  *p = '\n';
  std::memset(p + 1, ' ', n);
  out.len += n + 1;
}

// Arrays do not deepen the indentation: only objects count as levels.
void writePretty(Out& out, const Value& v, int nesting) {
  switch (v.type()) {
    case Value::Type::Array: {
      const Array& a = v.asArray();
      if (a.empty()) {
        out.put("[ ]", 3);
        return;
      }
      out.put("[ ", 2);
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.put(", ", 2);
        first = false;
        writePretty(out, e, nesting);
      }
      out.put(" ]", 2);
      return;
    }
    case Value::Type::Object: {
      const Object& o = v.asObject();
      if (o.empty()) {
        out.put("{ }", 3);
        return;
      }
      out.put('{');
      bool first = true;
      for (const auto& [name, value] : o) {
        if (!first) out.put(',');
        first = false;
        newline(out, nesting + 1);
        writeQuoted(out, name);
        out.put(" : ", 3);
        writePretty(out, value, nesting + 1);
      }
      newline(out, nesting);
      out.put('}');
      return;
    }
    default:
      writeCompact(out, v);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  Out o{out, out.size()};
  writeQuoted(o, text);
  out.resize(o.len);
}

void appendCompact(std::string& out, const Value& value) {
  Out o{out, out.size()};
  writeCompact(o, value);
  out.resize(o.len);
}

void appendCompact(std::string& out, const Object& object) {
  Out o{out, out.size()};
  writeCompactObject(o, object);
  out.resize(o.len);
}

size_t writeCompactAt(std::string& buffer, size_t at, const Object& object) {
  Out o{buffer, at};
  writeCompactObject(o, object);
  return o.len;
}

size_t writeRawAt(std::string& buffer, size_t at, std::string_view bytes) {
  Out o{buffer, at};
  o.put(bytes.data(), bytes.size());
  return o.len;
}

size_t writeCompactAt(std::string& buffer, size_t at, const Value& value) {
  Out o{buffer, at};
  writeCompact(o, value);
  return o.len;
}

size_t writeQuotedAt(std::string& buffer, size_t at, std::string_view text) {
  Out o{buffer, at};
  writeQuoted(o, text);
  return o.len;
}

size_t writeIntAt(std::string& buffer, size_t at, int64_t v) {
  Out o{buffer, at};
  o.len += writeIntText(v, o.room(kNumberBufferSize));
  return o.len;
}

std::string toCompact(const Value& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

void appendPretty(std::string& out, const Value& value) {
  Out o{out, out.size()};
  writePretty(o, value, 0);
  out.resize(o.len);
}

std::string toPretty(const Value& value) {
  std::string out;
  appendPretty(out, value);
  return out;
}

}  // namespace zarvent::json
