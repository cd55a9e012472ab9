/*
 * Turns the bytes of a line into UTF-8 by one of three routes, which forName picks from the
 * encoding name. The UTF-8 and table decoders first test whether the input can be handed back as
 * it stands and fill the caller's scratch string otherwise; the iconv decoder writes to scratch
 * every time. A returned view may therefore point into either buffer and is good only while that
 * buffer stays unchanged. The iconv descriptor holds conversion state, so that decoder alone
 * overrides reset.
 */
#include "parser/perfmon/CharDecoder.h"

#include <iconv.h>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/Ascii.h"
#include "base/Charset.h"
#include "base/SingleByteCharset.h"
#include "base/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvent::parser::perfmon {

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

class Utf8Decoder : public CharDecoder {
 public:
  std::string_view decode(std::string_view bytes, std::string& scratch) override {
    if (isAscii(bytes) || base::isWellFormedUtf8(bytes)) return bytes;
    scratch.clear();
    base::decodeAppend(bytes, base::Charset::UTF_8, scratch);
    return scratch;
  }
};

// A single-byte encoding, by the table of what each byte stands for.
class TableDecoder : public CharDecoder {
 public:
  explicit TableDecoder(const base::SingleByteTable& table) : decoder_(table) {}

  std::string_view decode(std::string_view bytes, std::string& scratch) override {
    // ASCII input may skip the table only if the table leaves ASCII bytes as they are.
    if (decoder_.keepsAscii() && isAscii(bytes)) return bytes;
    scratch.clear();
    decoder_.decodeAppend(bytes, scratch);
    return scratch;
  }

 private:
  base::SingleByteDecoder decoder_;
};

uint32_t readUtf32le(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Any other encoding through iconv, one character per call: what a call consumes is that
// character's width, and a byte that it refuses becomes U+FFFD.
class IconvDecoder : public CharDecoder {
 public:
  // Takes ownership of the descriptor: the destructor closes it, and copying is deleted so that it
  // is closed once.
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
      // The return value is not needed: a converted character, a full output buffer and a refused
      // byte are told apart by how far ip and op have moved.
      iconv(cd_, &ip, &il, &op, &ol);
      for (const char* c = out; c + 4 <= op; c += 4) base::appendUtf8(scratch, readUtf32le(c));
      // If output came but no input was taken, neither branch runs and the next call starts at the
      // same byte, so nothing is lost. Only when neither pointer moved is one byte replaced and
      // skipped, which also keeps the loop from standing still.
      if (ip > in) {
        in = ip;
      } else if (op == out) {
        base::appendUtf8(scratch, REPLACEMENT);
        ++in;
      }
    }
    // A character held back to combine with the next one belongs to this line.
    char out[8];
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd_, nullptr, nullptr, &op, &ol);
    for (const char* c = out; c + 4 <= op; c += 4) base::appendUtf8(scratch, readUtf32le(c));
    return scratch;
  }

  void reset() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

}  // namespace

bool isAscii(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  size_t i = 0;
#if defined(__SSE2__)
  // A high bit set in any block survives the OR, so one test after the loop covers them all.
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
  return name.empty() || base::equalsIgnoreCaseAscii(name, "UTF-8") ||
         base::equalsIgnoreCaseAscii(name, "UTF8");
}

std::unique_ptr<CharDecoder> CharDecoder::forName(const std::string& name) {
  if (isUtf8Name(name)) return std::make_unique<Utf8Decoder>();
  if (std::optional<base::SingleByteTable> table = base::singleByteTable(name))
    return std::make_unique<TableDecoder>(*table);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  // iconv_open reports failure as -1, not null.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw UnsupportedEncodingException(name);
  return std::make_unique<IconvDecoder>(cd);
}

}  // namespace zarvent::parser::perfmon
