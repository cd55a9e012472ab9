// The text form in which records print a double: the shortest decimal that reads back as the
// same value, always with a digit after the point ("0.0", "12.5"); scientific form ("1.0E7",
// "2.5E-4") below 0.001 and from 10,000,000 on; "NaN", "Infinity" and "-Infinity".
#pragma once

#include <string>

namespace zarvent::v8::ras::internal::admin {

std::string doubleText(double value);

// Appends the text form to `out`, for writers that build a record's text in one buffer.
void appendDoubleText(std::string& out, double value);

}  // namespace zarvent::v8::ras::internal::admin
