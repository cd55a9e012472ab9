// Names the service wire's own error kinds and six general kinds on the wire ("swp.Codec",
// "core.IllegalState", ...) and makes them back; an exact-kind match through the kind tag, so a
// derived kind is not named. Every unknown error is "swp.UnknownThrowable"; an unknown name
// gives no error so the next resolver may try. One object serves every connection.
#pragma once

#include "v8/core/IThrowableResolver.h"

namespace zarvent::v8::swp {

class ServiceWireThrowableResolver : public core::IThrowableResolver {
 public:
  ServiceWireThrowableResolver();

  std::optional<std::string> resolveName(const core::Exception& throwable) const override;
  core::ExceptionPtr resolveThrowable(std::string_view name,
                                      const std::optional<std::string>& message) const override;
};

}  // namespace zarvent::v8::swp
