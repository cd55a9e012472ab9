// Two resolvers asked in turn: the first one's answer, else the second one's. A chain may be
// the second of another chain. Both resolvers are shared and must outlive nothing in particular.
#pragma once

#include <memory>

#include "v8/core/IThrowableResolver.h"

namespace zarvent::v8::core {

class ThrowableResolverChain : public IThrowableResolver {
 public:
  // Fails with IllegalArgumentException "first" or "second" when one is missing.
  ThrowableResolverChain(std::shared_ptr<const IThrowableResolver> first,
                         std::shared_ptr<const IThrowableResolver> second);

  std::optional<std::string> resolveName(const Exception& throwable) const override;
  ExceptionPtr resolveThrowable(std::string_view name,
                                const std::optional<std::string>& message) const override;

  const std::shared_ptr<const IThrowableResolver>& first() const { return first_; }
  const std::shared_ptr<const IThrowableResolver>& second() const { return second_; }

 private:
  std::shared_ptr<const IThrowableResolver> first_;
  std::shared_ptr<const IThrowableResolver> second_;
};

}  // namespace zarvent::v8::core
