// Keeps administrator passwords out of what /config shows: the shown configuration carries a
// fixed mask in place of every password, and a configuration sent back with that mask keeps the
// password stored for the same administrator: the entry at the same place of the same list (same
// server and cluster) with the same login, else the one entry of that login in that list.
#pragma once

#include <memory>
#include <string_view>

#include "agent/server/config/Configuration.h"
#include "agent/server/config/ConfigurationException.h"
#include "json/Value.h"

namespace zarvent::agent::server::handler {

// A masked password that no stored one can be matched to: the configuration is refused.
class MaskedPasswordError : public config::ConfigurationException {
 public:
  using config::ConfigurationException::ConfigurationException;
};

class PasswordMask {
 public:
  static constexpr std::string_view MASK = "********";

  // Replaces the non-empty "password" of every "administrators" entry anywhere in `config` (the
  // JSON form of a configuration) with MASK.
  static void mask(json::Value& config);

  // Reads the configuration `received` (a JSON form, as sent) giving every administrator whose
  // password is MASK the password that `stored` holds for it. Matching works on the lists as
  // written, so two entries that differ only by their hidden passwords keep both. Throws what
  // reading throws, and MaskedPasswordError when a mask matches no stored password (a mask is
  // never taken for a password).
  static std::shared_ptr<config::Configuration> restore(json::Value received,
                                                        const config::Configuration* stored);
  // As above, for a configuration already read (entries that read as one stay one).
  static void restore(config::Configuration& received, const config::Configuration* stored);
};

}  // namespace zarvent::agent::server::handler
