// The resolver of the V8 layer's wire names: "v8.Generic", "v8.service.UnsupportedService",
// "v8.service.Format", "v8.service.UnexpectedMessage" and "v8.service.ProcessMessage", and any
// other name starting with "v8" as a plain V8Exception. It heads the remote-error chain of every
// service-wire connection the administration client makes. Stateless; one shared instance.
#pragma once

#include <memory>

#include "v8/core/IThrowableResolver.h"

namespace zarvent::v8::ras {

class V8ThrowableResolver : public core::IThrowableResolver {
 public:
  // Matches the error's exact kind; subclasses of the five kinds get no name.
  std::optional<std::string> resolveName(const core::Exception& throwable) const override;
  core::ExceptionPtr resolveThrowable(std::string_view name,
                                      const std::optional<std::string>& message) const override;

  static const std::shared_ptr<const V8ThrowableResolver>& shared();
};

}  // namespace zarvent::v8::ras
