// A value the codec cannot write or read ("boolean expected", "null expected", ...).
#pragma once

#include "v8/swp/ServiceWireException.h"

namespace zarvent::v8::swp::codec {

ZARVENT_V8_EXCEPTION(ServiceWireCodecException, ServiceWireException,
                     "onec.v8.swp.codec.ServiceWireCodecException");

}  // namespace zarvent::v8::swp::codec
