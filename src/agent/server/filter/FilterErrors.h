// Failures of building and evaluating record filters. Callers show what() to the user (the
// configuration reader, the /logrecords reply, error records of the parsers).
#pragma once

#include <stdexcept>
#include <string>

#include "agent/server/Failure.h"

namespace zarvent::agent::server::filter {

// A filter object that cannot be built: no deciding member (empty message), a member of the
// wrong JSON kind, an unsupported leaf member, an invalid like expression.
class FilterException : public std::invalid_argument, public WholeMessage {
 public:
  explicit FilterException(const std::string& message)
      : std::invalid_argument(message), message_(message) {}
  const std::string& message() const noexcept override { return message_; }

 private:
  std::string message_;
};

// "<name> not supported": a leaf member outside the leaf's keys.
class UnsupportedMemberException : public FilterException {
 public:
  explicit UnsupportedMemberException(const std::string& name)
      : FilterException(name + " not supported") {}
};

// A like expression that does not compile; what() holds the engine's error and the expression.
class PatternSyntaxException : public FilterException {
 public:
  explicit PatternSyntaxException(const std::string& message) : FilterException(message) {}
};

// A text that is no number where a numeric test needs one: "For input string: \"x\"" or
// "empty String".
class NumberFormatException : public std::invalid_argument, public WholeMessage {
 public:
  explicit NumberFormatException(const std::string& message)
      : std::invalid_argument(message), message_(message) {}
  const std::string& message() const noexcept override { return message_; }

 private:
  std::string message_;
};

// A record that a filter cannot decide on: an absent operand, a leaf without a property, a like
// expression that ran past its match limit. A negative list index is a std::out_of_range.
class FilterEvaluationException : public std::runtime_error {
 public:
  explicit FilterEvaluationException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zarvent::agent::server::filter
