// The base of the failures of the V8 connection, transport and service layers
// ("onec.v8.ras.V8Exception"). Its kinds live beside the layers that raise them; an
// AgentAdminException is not one of them.
#pragma once

#include "v8/core/Exception.h"

namespace zarvent::v8::ras {

class V8Exception : public core::ExceptionOf<V8Exception, core::Exception> {
 public:
  static constexpr std::string_view kQualifiedName = "onec.v8.ras.V8Exception";
  using ExceptionOf::ExceptionOf;
};

// Adds the administration client's error kinds to the registry of DefaultThrowableResolver,
// each with the constructors it offers. Idempotent; called before the first connection.
void registerRasExceptions();

}  // namespace zarvent::v8::ras
