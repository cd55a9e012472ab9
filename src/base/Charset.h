// Decoding of file bytes into the agent's text form (UTF-8) for the character sets that the
// readers decode with. Bytes that do not decode become U+FFFD, one per maximal ill-formed part.
#pragma once

#include <string>
#include <string_view>

namespace zarvent::base {

enum class Charset { UTF_8, US_ASCII };

// Whether `bytes` are UTF-8 as they are, so decoding them as UTF_8 would change nothing.
bool isWellFormedUtf8(std::string_view bytes);

// Appends the text of `bytes` to `out`.
void decodeAppend(std::string_view bytes, Charset charset, std::string& out);

inline std::string decode(std::string_view bytes, Charset charset) {
  std::string out;
  decodeAppend(bytes, charset, out);
  return out;
}

}  // namespace zarvent::base
