#include "v8/core/ThrowableResolverChain.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core {

ThrowableResolverChain::ThrowableResolverChain(std::shared_ptr<const IThrowableResolver> first,
                                               std::shared_ptr<const IThrowableResolver> second)
    : first_(std::move(first)), second_(std::move(second)) {
  if (!first_) throw IllegalArgumentException(std::string("first"));
  if (!second_) throw IllegalArgumentException(std::string("second"));
}

std::optional<std::string> ThrowableResolverChain::resolveName(const Exception& throwable) const {
  if (auto name = first_->resolveName(throwable)) return name;
  return second_->resolveName(throwable);
}

ExceptionPtr ThrowableResolverChain::resolveThrowable(
    std::string_view name, const std::optional<std::string>& message) const {
  if (auto e = first_->resolveThrowable(name, message)) return e;
  return second_->resolveThrowable(name, message);
}

}  // namespace zarvent::v8::core
