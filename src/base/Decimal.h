// Reading of decimal integers from option, parameter and setting texts. Callers turn an absent
// result into their own failure, so each keeps its exception and message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvent::base {

// A signed 32-bit integer written as an optional "+" or "-" and one or more decimal digits, with
// nothing before or after; absent for any other text or a value outside the 32-bit range.
std::optional<int32_t> parseInt32(std::string_view text);

}  // namespace zarvent::base
