/*
 * Copies the text in runs: a control byte ends the current run, which is appended whole before the
 * escape.
 */
#include "base/ControlEscape.h"

namespace zarvent::base {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != 0x7F) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else {
      // The high half of the byte comes first: ESC, 0x1B, gives \x1B.
      const char escape[4] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xF]};
      out.append(escape, 4);
    }
  }
  // Appends what follows the last control byte, or the whole text if there was none.
  out.append(text.data() + run, text.size() - run);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

}  // namespace zarvent::base
