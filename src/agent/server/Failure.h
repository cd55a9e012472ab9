// One-line descriptions of failures for users: the failure's kind and its message.
#pragma once

#include <exception>
#include <string>

namespace zarvent::agent::server {

// "<kind>: <message>" on one line ("std::runtime_error: cannot listen on port 80: ...").
std::string describeFailure(const std::exception& failure);

// The failure's kind: its demangled type name ("std::runtime_error").
std::string failureKind(const std::exception& failure);

// The local date and time to the millisecond, as failure lines on standard error begin
// ("2024-05-01 10:00:00,123").
std::string failureTimestamp();

// The failure's message, or "null" when it has none.
std::string failureMessage(const std::exception& failure);

}  // namespace zarvent::agent::server
