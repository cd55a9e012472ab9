// Turns the error replies of the administration service ("v8.service.Admin.Cluster#<code>")
// into administration exceptions by their code; any other name gives no exception. It asks
// nothing of names. Stateless; one shared instance serves every endpoint.
#pragma once

#include <memory>

#include "v8/core/IThrowableResolver.h"

namespace zarvent::v8::ras::internal::admin {

class AgentAdminThrowableResolver : public core::IThrowableResolver {
 public:
  std::optional<std::string> resolveName(const core::Exception&) const override {
    return std::nullopt;
  }
  core::ExceptionPtr resolveThrowable(std::string_view name,
                                      const std::optional<std::string>& message) const override;

  static const std::shared_ptr<const AgentAdminThrowableResolver>& shared();
};

}  // namespace zarvent::v8::ras::internal::admin
