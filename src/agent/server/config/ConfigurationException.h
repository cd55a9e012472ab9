// A configuration that cannot be read: malformed JSON aside (json::ParseError), an unknown key,
// a value of the wrong kind, a forbidden section name. what() names the place ("files[1].port").
#pragma once

#include <stdexcept>
#include <string>

namespace zarvent::agent::server::config {

class ConfigurationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvent::agent::server::config
