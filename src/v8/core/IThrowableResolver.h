// Turns errors into wire names and wire names (with a message) back into errors. Neither
// operation raises for an unknown error or name: it answers "absent" and the next resolver of a
// chain may try. Resolvers hold no changing state and are shared by all threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "v8/core/Exception.h"

namespace zarvent::v8::core {

class IThrowableResolver {
 public:
  virtual ~IThrowableResolver() = default;
  // The wire name of the error, or absent when this resolver does not know its kind.
  virtual std::optional<std::string> resolveName(const Exception& throwable) const = 0;
  // A new error of the kind `name` stands for, carrying `message`; null when unknown.
  virtual ExceptionPtr resolveThrowable(std::string_view name,
                                        const std::optional<std::string>& message) const = 0;
};

}  // namespace zarvent::v8::core
