// The fallback resolver: names an error by its qualified type name, and makes an error from a
// qualified type name found in the process-wide registry of error kinds. Each kind is
// registered with the constructors it offers (without message, with message); a name that is
// unknown, or a kind that lacks the constructor needed, is logged as a warning on
// "onec.v8.core.DefaultThrowableResolver" and gives no error.
//
// Registration is explicit and idempotent: the core registers its own kinds when the registry
// is first used; the service-wire client registers its kinds through
// swp::registerServiceWireExceptions() (called by its resolver and wire format); the
// administration client does the same for its kinds before its first connection.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "v8/core/IThrowableResolver.h"

namespace zarvent::v8::core {

class DefaultThrowableResolver : public IThrowableResolver {
 public:
  DefaultThrowableResolver() = default;

  std::optional<std::string> resolveName(const Exception& throwable) const override;
  ExceptionPtr resolveThrowable(std::string_view name,
                                const std::optional<std::string>& message) const override;

  using MakeWithout = std::function<ExceptionPtr()>;
  using MakeWith = std::function<ExceptionPtr(const std::string& message)>;

  // Adds (or replaces) a kind; either constructor may be empty when the kind lacks it.
  static void registerKind(std::string_view qualifiedName, MakeWithout without, MakeWith with);

  // Registers T with the constructors asked for.
  template <class T>
  static void registerKind(bool withoutMessage = true, bool withMessage = true) {
    registerKind(T::kQualifiedName,
                 withoutMessage ? MakeWithout([] { return ExceptionPtr(std::make_shared<T>()); })
                                : MakeWithout(),
                 withMessage ? MakeWith([](const std::string& m) {
                   return ExceptionPtr(std::make_shared<T>(std::optional<std::string>(m)));
                 })
                             : MakeWith());
  }

  static bool isRegistered(std::string_view qualifiedName);
};

}  // namespace zarvent::v8::core
