// An input-output failure of a file, a pipe or a store: the message is what callers log or reply.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvent::agent::server {

class IOException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvent::agent::server
