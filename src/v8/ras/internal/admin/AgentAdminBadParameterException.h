// A request parameter the administration service refused ("BadCreateParam" and the like).
#pragma once

#include "v8/ras/admin/AgentAdminException.h"

namespace zarvent::v8::ras::internal::admin {

class AgentAdminBadParameterException
    : public core::ExceptionOf<AgentAdminBadParameterException, ras::admin::AgentAdminException> {
 public:
  static constexpr std::string_view kQualifiedName =
      "onec.v8.ras.internal.admin.AgentAdminBadParameterException";
  using ExceptionOf::ExceptionOf;
};

}  // namespace zarvent::v8::ras::internal::admin
