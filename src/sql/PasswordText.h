// Keeps passwords out of failure texts: every "password=" and "pwd=" value of a connection
// string (any case, up to ";" or "&", or a whole "{...}" value) and every given secret becomes
// "********".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvent::sql {

inline constexpr std::string_view kPasswordMask = "********";

// `secrets` shorter than 4 characters are left alone: masking each "a" in a text would hide
// nothing and garble everything.
std::string maskPasswords(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace zarvent::sql
