// Exact decimals as text: the plain digits a server sends, turned into the scientific-string
// form that the collector's decimal numbers have always had, without going through a double.
#pragma once

#include <string>
#include <string_view>

namespace zarvent::sql {

// "1.50" -> "1.50", "0.000001" -> "0.000001", "0.0000001" -> "1E-7", "-0.00000012" ->
// "-1.2E-7", "0.00000000" -> "0E-8", "-0" -> "0". Throws std::invalid_argument for text that
// is not [-+]digits[.digits].
std::string toScientificString(std::string_view plain);
void appendScientificString(std::string& out, std::string_view plain);

}  // namespace zarvent::sql
