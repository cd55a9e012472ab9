// The service-wire client's own error family. ServiceWireException is the base; each kind can
// be made with or without a message, with a message and a cause, or from a cause alone (whose
// text form becomes the message).
#pragma once

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp {

using core::ExceptionOf;
using core::ExceptionPtr;

ZARVENT_V8_EXCEPTION(ServiceWireException, core::Exception, "onec.v8.swp.ServiceWireException");
// A message body that cannot be written or read ("Message format error", "unsupported message").
ZARVENT_V8_EXCEPTION(ServiceWireFormatException, ServiceWireException,
                     "onec.v8.swp.ServiceWireFormatException");
// A connection that failed or ended ("disconnected by peer", a failed connect as cause).
ZARVENT_V8_EXCEPTION(ServiceWireConnectionException, ServiceWireException,
                     "onec.v8.swp.ServiceWireConnectionException");
// Reported by the server only.
ZARVENT_V8_EXCEPTION(ServiceWireAccessException, ServiceWireException,
                     "onec.v8.swp.ServiceWireAccessException");
ZARVENT_V8_EXCEPTION(ServiceWireEndpointException, ServiceWireException,
                     "onec.v8.swp.ServiceWireEndpointException");
ZARVENT_V8_EXCEPTION(ServiceWireBindException, ServiceWireException,
                     "onec.v8.swp.ServiceWireBindException");

// Puts the service-wire kinds (these, the codec's, the compression error and
// ServiceWireUnknownThrowable) into DefaultThrowableResolver's registry; idempotent.
void registerServiceWireExceptions();

}  // namespace zarvent::v8::swp
