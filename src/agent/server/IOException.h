// An input-output failure of a file, a pipe or a store: the message is what callers log or reply;
// error() is the system's error number behind it, 0 when there is none.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvent::agent::server {

class IOException : public std::runtime_error {
 public:
  explicit IOException(const std::string& message, int error = 0)
      : std::runtime_error(message), error_(error) {}

  int error() const { return error_; }

 private:
  int error_;
};

}  // namespace zarvent::agent::server
