/*
 * Maps between V8-layer exceptions and the names that stand for them on the wire. The two
 * directions are not symmetric: resolveName() accepts five exact kinds, while resolveThrowable()
 * also takes unlisted names starting with "v8". Such a name becomes a plain V8Exception, which
 * would be named "v8.Generic" if it were sent on.
 */
#include "v8/ras/V8ThrowableResolver.h"

#include "v8/ras/service/V8ServiceException.h"

namespace zarvent::v8::ras {

using namespace service;

std::optional<std::string> V8ThrowableResolver::resolveName(
    const core::Exception& throwable) const {
  if (throwable.isExactly<V8Exception>()) return "v8.Generic";
  if (throwable.isExactly<V8UnsupportedServiceException>()) return "v8.service.UnsupportedService";
  if (throwable.isExactly<V8ServiceFormatException>()) return "v8.service.Format";
  if (throwable.isExactly<V8UnexpectedMessageException>()) return "v8.service.UnexpectedMessage";
  if (throwable.isExactly<V8ProcessMessageException>()) return "v8.service.ProcessMessage";
  return std::nullopt;
}

core::ExceptionPtr V8ThrowableResolver::resolveThrowable(
    std::string_view name, const std::optional<std::string>& message) const {
  if (name == "v8.Generic") return std::make_shared<V8Exception>(message);
  if (name == "v8.service.UnsupportedService") {
    return std::make_shared<V8UnsupportedServiceException>(message);
  }
  if (name == "v8.service.Format") return std::make_shared<V8ServiceFormatException>(message);
  if (name == "v8.service.UnexpectedMessage") {
    return std::make_shared<V8UnexpectedMessageException>(message);
  }
  if (name == "v8.service.ProcessMessage") {
    return std::make_shared<V8ProcessMessageException>(message);
  }
  // Must stay after the exact names, which it would otherwise swallow. "v8.service.Other" ends
  // here as a V8Exception, while "core.Other" falls through to the null result that means no
  // match.
  if (name.starts_with("v8")) return std::make_shared<V8Exception>(message);
  return nullptr;
}

const std::shared_ptr<const V8ThrowableResolver>& V8ThrowableResolver::shared() {
  static const auto kShared = std::make_shared<const V8ThrowableResolver>();
  return kShared;
}

}  // namespace zarvent::v8::ras
