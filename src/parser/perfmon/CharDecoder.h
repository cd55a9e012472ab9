// Turns the bytes of one line of a PDH log into UTF-8 text in the log's encoding: our own UTF-8
// check for "UTF-8" (a line that is well formed is used as it is), a 256-entry table for
// single-byte encodings and one character at a time through iconv for the others. Bytes that do
// not decode become U+FFFD: one per maximal ill-formed part in UTF-8, one per refused byte
// otherwise. Lines are split at CR and LF bytes before decoding, so only encodings in which those
// bytes always stand for themselves are read correctly (every one a PDH log can be written in).
// A decoder is used by one parse at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarvent::parser::perfmon {

class CharDecoder {
 public:
  virtual ~CharDecoder() = default;

  // The decoder for an encoding name; none or empty means UTF-8. Throws
  // UnsupportedEncodingException("Unsupported encoding: <name>") for a name iconv does not know.
  static std::unique_ptr<CharDecoder> forName(const std::string& name);
  // Whether the name stands for our own UTF-8 decoder ("UTF-8" and "UTF8" in any case, or empty).
  static bool isUtf8Name(std::string_view name);

  // The text of `bytes`: `bytes` itself when it needs no change, otherwise `scratch` filled.
  virtual std::string_view decode(std::string_view bytes, std::string& scratch) = 0;
  // Forgets any shift state before a pass starts at a new position.
  virtual void reset() {}
};

class UnsupportedEncodingException : public std::runtime_error {
 public:
  explicit UnsupportedEncodingException(const std::string& name)
      : std::runtime_error("Unsupported encoding: " + name) {}
};

// Whether all of `bytes` are below 0x80, looked at sixteen bytes a step.
bool isAscii(std::string_view bytes);

}  // namespace zarvent::parser::perfmon
