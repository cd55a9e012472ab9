// Control characters of a logged text written as escapes: line feed as \n, carriage return as
// \r, every other one (NUL, ESC and DEL included) as \xNN. One message then stays one line on
// whatever stream it goes to, and no text a client sent can pose as another entry or drive a
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace zarvent::base {

void appendEscaped(std::string& out, std::string_view text);
std::string escapeControls(std::string_view text);

}  // namespace zarvent::base
