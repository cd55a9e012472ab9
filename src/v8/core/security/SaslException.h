// The failure of a SASL exchange ("secure.SASL" on the wire).
#pragma once

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::core::security {

ZARVENT_V8_EXCEPTION(SaslException, IOException, "onec.v8.core.security.SaslException");

}  // namespace zarvent::v8::core::security
