// A payload that cannot be inflated. Not of the ServiceWireException family.
#pragma once

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp::compression {

ZARVENT_V8_EXCEPTION(CompressionException, core::Exception,
                     "onec.v8.swp.compression.CompressionException");

}  // namespace zarvent::v8::swp::compression
