// The token kinds of PDH text logs and their images in grammar error messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvent::parser::perfmon {

struct PerfMonConstants {
  static constexpr int32_t EOF_KIND = 0;  // the end of the data
  static constexpr int32_t EOL = 1;       // LF, CR or CR LF
  static constexpr int32_t BOM = 2;       // U+FEFF where a token begins
  static constexpr int32_t TAB = 3;
  static constexpr int32_t VALUE = 4;  // a run of characters that are none of the above

  static const std::vector<std::string>& tokenImage() {
    static const std::vector<std::string> images = {"<EOF>", "<EOL>", "\"\\ufeff\"", "\"\\t\"",
                                                    "<VALUE>"};
    return images;
  }
};

}  // namespace zarvent::parser::perfmon
