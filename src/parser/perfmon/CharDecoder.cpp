#include "parser/perfmon/CharDecoder.h"

#include <iconv.h>
#include <cerrno>
#include <cstring>

#include "agent/server/Charset.h"
#include "json/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::perfmon {

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

class Utf8Decoder : public CharDecoder {
 public:
  std::string_view decode(std::string_view bytes, std::string& scratch) override {
    if (isAscii(bytes) || agent::server::isWellFormedUtf8(bytes)) return bytes;
    scratch.clear();
    agent::server::decodeAppend(bytes, agent::server::Charset::UTF_8, scratch);
    return scratch;
  }
};

// A single-byte encoding: the UTF-8 text of every byte value.
class TableDecoder : public CharDecoder {
 public:
  struct Entry {
    char bytes[4];
    uint8_t length;
  };

  explicit TableDecoder(const std::array<uint32_t, 256>& codePoints) {
    asciiIdentity_ = true;
    for (size_t b = 0; b < 256; ++b) {
      std::string s;
      json::appendUtf8(s, codePoints[b]);
      std::memcpy(table_[b].bytes, s.data(), s.size());
      table_[b].length = static_cast<uint8_t>(s.size());
      if (b < 0x80 && codePoints[b] != b) asciiIdentity_ = false;
    }
  }

  std::string_view decode(std::string_view bytes, std::string& scratch) override {
    if (asciiIdentity_ && isAscii(bytes)) return bytes;
    scratch.resize(bytes.size() * 3 + 1);
    char* out = scratch.data();
    for (unsigned char b : bytes) {
      const Entry& e = table_[b];
      std::memcpy(out, e.bytes, 4);  // each entry has room for four; only `length` count
      out += e.length;
    }
    scratch.resize(static_cast<size_t>(out - scratch.data()));
    return scratch;
  }

 private:
  std::array<Entry, 256> table_{};
  bool asciiIdentity_ = true;
};

uint32_t readUtf32le(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Any other encoding through iconv, one character per call: what a call consumes is that
// character's width, and a byte that it refuses becomes U+FFFD.
class IconvDecoder : public CharDecoder {
 public:
  explicit IconvDecoder(iconv_t cd) : cd_(cd) {}
  ~IconvDecoder() override { iconv_close(cd_); }
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;

  std::string_view decode(std::string_view bytes, std::string& scratch) override {
    scratch.clear();
    char* in = const_cast<char*>(bytes.data());
    char* const end = in + bytes.size();
    while (in < end) {
      char out[8];
      char* ip = in;
      size_t il = static_cast<size_t>(end - in);
      char* op = out;
      size_t ol = 4;  // room for one character
      iconv(cd_, &ip, &il, &op, &ol);
      for (const char* c = out; c + 4 <= op; c += 4) json::appendUtf8(scratch, readUtf32le(c));
      if (ip > in) {
        in = ip;
      } else if (op == out) {
        json::appendUtf8(scratch, REPLACEMENT);
        ++in;
      }
    }
    // A character held back to combine with the next one belongs to this line.
    char out[8];
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd_, nullptr, nullptr, &op, &ol);
    for (const char* c = out; c + 4 <= op; c += 4) json::appendUtf8(scratch, readUtf32le(c));
    return scratch;
  }

  void reset() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// The code points of the 256 byte values when the encoding gives every byte alone one character
// (U+FFFD for a byte it refuses); false for an encoding with longer sequences or shift states.
bool singleByteTable(iconv_t cd, std::array<uint32_t, 256>& codePoints) {
  for (size_t b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char byte = static_cast<char>(b);
    char* ip = &byte;
    size_t il = 1;
    char out[16];
    char* op = out;
    size_t ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) return false;  // the start of a longer sequence
      codePoints[b] = REPLACEMENT;
      continue;
    }
    // A character held back for combining with the next one shows only when flushed.
    char* fp = op;
    iconv(cd, nullptr, nullptr, &fp, &ol);
    if (fp - out != 4) return false;
    codePoints[b] = readUtf32le(out);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

bool isAscii(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  size_t i = 0;
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(any) != 0) return false;
#endif
  unsigned char acc = 0;
  for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return acc < 0x80;
}

bool CharDecoder::isUtf8Name(std::string_view name) {
  return name.empty() || equalsIgnoreCase(name, "UTF-8") || equalsIgnoreCase(name, "UTF8");
}

std::unique_ptr<CharDecoder> CharDecoder::forName(const std::string& name) {
  if (isUtf8Name(name)) return std::make_unique<Utf8Decoder>();
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw UnsupportedEncodingException(name);
  std::array<uint32_t, 256> codePoints{};
  if (singleByteTable(cd, codePoints)) {
    iconv_close(cd);
    return std::make_unique<TableDecoder>(codePoints);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return std::make_unique<IconvDecoder>(cd);
}

}  // namespace zarvent::parser::perfmon
