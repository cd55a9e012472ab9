// One-line descriptions of failures for users: the failure's kind and its message.
#pragma once

#include <exception>
#include <string>

namespace zarvent::agent::server {

// A failure that keeps its message whole: what() ends at the first NUL character a message
// holding a client's text may have, message() does not.
class WholeMessage {
 public:
  virtual ~WholeMessage() = default;
  virtual const std::string& message() const noexcept = 0;
};

// "<kind>: <message>" on one line ("std::runtime_error: cannot listen on port 80: ..."), the
// message's control characters escaped.
std::string describeFailure(const std::exception& failure);

// The failure's kind: its demangled type name ("std::runtime_error").
std::string failureKind(const std::exception& failure);

// The local date and time to the millisecond, as failure lines on standard error begin
// ("2024-05-01 10:00:00,123").
std::string failureTimestamp();

// The failure's message, or "null" when it has none.
std::string failureMessage(const std::exception& failure);
// The failure's message, whole, "" when it has none.
std::string failureText(const std::exception& failure);

}  // namespace zarvent::agent::server
