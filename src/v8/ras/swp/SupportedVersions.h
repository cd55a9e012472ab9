// Reads the versions a server names when it refuses one: the text between " supported=" and
// the next "]", split at each comma with the blanks around it.
#pragma once

#include <set>
#include <string>

namespace zarvent::v8::ras::swp {

// Empty when the message names no list. Blanks at the very start or end of the list stay part
// of the first or last piece; trailing empty pieces are dropped; "" gives one empty piece.
std::set<std::string> detectSupportedVersions(const std::string& message);

}  // namespace zarvent::v8::ras::swp
