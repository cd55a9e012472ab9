// Keeps administrator passwords out of what /config shows: the shown configuration carries a
// fixed mask in place of every password, and a configuration sent back with that mask keeps the
// password stored for the same administrator (same login, at the same server and cluster).
#pragma once

#include <string_view>

#include "agent/server/config/Configuration.h"
#include "json/Value.h"

namespace zarvent::agent::server::handler {

class PasswordMask {
 public:
  static constexpr std::string_view MASK = "********";

  // Replaces the non-empty "password" of every "administrators" entry anywhere in `config` (the
  // JSON form of a configuration) with MASK.
  static void mask(json::Value& config);

  // Gives every credential of `received` whose password is MASK the password that `stored`
  // holds for that administrator. Throws config::ConfigurationException when `stored` has none
  // (a mask is never taken for a password).
  static void restore(config::Configuration& received, const config::Configuration* stored);
};

}  // namespace zarvent::agent::server::handler
