/*
 * Asks iconv about each of the 256 byte values once, so that later decoding is a table look-up
 * without iconv. singleByteTable() or asciiTable() yields the code points, the SingleByteDecoder
 * constructor turns them into ready UTF-8 entries, and decodeAppend() copies one entry per input
 * byte.
 */
#include "base/SingleByteCharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "base/Utf8.h"

namespace zarvent::base {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t readUtf32le(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

class Converter {
 public:
  // Naming the byte order keeps iconv from putting a byte order mark before the character, which
  // would break the four-byte check in singleByteTable().
  explicit Converter(const std::string& name) : cd_(iconv_open("UTF-32LE", name.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<SingleByteTable> singleByteTable(const std::string& name) {
  if (name.empty()) return std::nullopt;  // iconv would take the locale's encoding
  Converter converter(name);
  if (!converter.ok()) return std::nullopt;
  iconv_t cd = converter.get();
  SingleByteTable table{};
  for (size_t b = 0; b < 256; ++b) {
    // Returns to the initial state, so nothing left over from the byte before affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char byte = static_cast<char>(b);
    char* ip = &byte;
    size_t il = 1;
    char out[16];
    char* op = out;
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) return std::nullopt;  // the start of a longer sequence
      table[b] = kNoCharacter;
      continue;
    }
    // A character held back for combining with the next one shows only when flushed.
    char* fp = op;
    iconv(cd, nullptr, nullptr, &fp, &ol);
    // One UTF-32 character is four bytes; a byte that gives none, or two (8 bytes), rules out the
    // whole encoding.
    if (fp - out != 4) return std::nullopt;
    table[b] = static_cast<int32_t>(readUtf32le(out));
  }
  return table;
}

SingleByteTable asciiTable() {
  SingleByteTable table{};
  for (size_t b = 0; b < 256; ++b) table[b] = b < 0x80 ? static_cast<int32_t>(b) : kNoCharacter;
  return table;
}

bool extendsAscii(const SingleByteTable& table) {
  for (size_t b = 0; b < 0x80; ++b)
    if (table[b] != static_cast<int32_t>(b)) return false;
  return true;
}

SingleByteDecoder::SingleByteDecoder(const SingleByteTable& table)
    : keepsAscii_(extendsAscii(table)) {
  for (size_t b = 0; b < 256; ++b) {
    std::string s;
    base::appendUtf8(s, table[b] == kNoCharacter ? kReplacement : static_cast<uint32_t>(table[b]));
    std::memcpy(entries_[b].bytes, s.data(), s.size());
    entries_[b].length = static_cast<uint8_t>(s.size());
  }
}

void SingleByteDecoder::decodeAppend(std::string_view bytes, std::string& out) const {
  const size_t at = out.size();
  // Three bytes for each input byte, plus one spare for the four-byte copies: two undefined bytes
  // get 7, and the second copy fills offsets 3 to 6.
  out.resize(at + bytes.size() * 3 + 1);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    const Entry& e = entries_[b];
    std::memcpy(p, e.bytes, 4);  // each entry has room for four; only `length` count
    p += e.length;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace zarvent::base
