// The errors the cluster administration service reports, and the failures of its client's
// operations. AgentAdminOperationException stands apart: it is not an AgentAdminException.
#pragma once

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::ras::admin {

// Defines one exception class on ExceptionOf, which takes the class itself and its base, and
// inherits the constructors. The body ends without a semicolon, so each use supplies it.
#define ZARVENT_AGENT_ADMIN_EXCEPTION(Name, Base, Qualified)      \
  class Name : public core::ExceptionOf<Name, Base> {             \
   public:                                                        \
    static constexpr std::string_view kQualifiedName = Qualified; \
    using ExceptionOf::ExceptionOf;                               \
  }

// Derives from RuntimeException, so a handler for V8Exception does not catch it or its subclasses;
// in AgentAdminConnector::connect() they take the catch-all branch and keep their type.
ZARVENT_AGENT_ADMIN_EXCEPTION(AgentAdminException, core::RuntimeException,
                              "onec.v8.ras.admin.AgentAdminException");
ZARVENT_AGENT_ADMIN_EXCEPTION(AgentAdminAuthenticationException, AgentAdminException,
                              "onec.v8.ras.admin.AgentAdminAuthenticationException");
ZARVENT_AGENT_ADMIN_EXCEPTION(AgentAdminConnectionException, AgentAdminException,
                              "onec.v8.ras.admin.AgentAdminConnectionException");
ZARVENT_AGENT_ADMIN_EXCEPTION(AgentAdminNotFoundException, AgentAdminException,
                              "onec.v8.ras.admin.AgentAdminNotFoundException");
// A sibling of AgentAdminException: code that wants both must catch both, or their common base.
ZARVENT_AGENT_ADMIN_EXCEPTION(AgentAdminOperationException, core::RuntimeException,
                              "onec.v8.ras.admin.AgentAdminOperationException");

#undef ZARVENT_AGENT_ADMIN_EXCEPTION

}  // namespace zarvent::v8::ras::admin
