// Failures of a V8 service: opening it, exchanging messages with it, or reading its messages.
#pragma once

#include "v8/ras/V8Exception.h"

namespace zarvent::v8::ras::service {

#define ZARVENT_V8_SERVICE_EXCEPTION(Name, Base, Qualified)       \
  class Name : public core::ExceptionOf<Name, Base> {             \
   public:                                                        \
    static constexpr std::string_view kQualifiedName = Qualified; \
    using ExceptionOf::ExceptionOf;                               \
  }

ZARVENT_V8_SERVICE_EXCEPTION(V8ServiceException, V8Exception,
                             "onec.v8.ras.service.V8ServiceException");
// The server refused the service or the protocol version ("v8.service.UnsupportedService").
ZARVENT_V8_SERVICE_EXCEPTION(V8UnsupportedServiceException, V8ServiceException,
                             "onec.v8.ras.service.V8UnsupportedServiceException");
// A message that cannot be read.
ZARVENT_V8_SERVICE_EXCEPTION(V8ServiceFormatException, V8ServiceException,
                             "onec.v8.ras.service.V8ServiceFormatException");
// An answer of a kind the caller did not wait for, or none.
ZARVENT_V8_SERVICE_EXCEPTION(V8UnexpectedMessageException, V8ServiceFormatException,
                             "onec.v8.ras.service.V8UnexpectedMessageException");
ZARVENT_V8_SERVICE_EXCEPTION(V8ProcessMessageException, V8ServiceException,
                             "onec.v8.ras.service.V8ProcessMessageException");
// A protocol version the client has no message format for.
ZARVENT_V8_SERVICE_EXCEPTION(V8UnsupportedServiceFormatException, V8ServiceException,
                             "onec.v8.ras.service.V8UnsupportedServiceFormatException");

#undef ZARVENT_V8_SERVICE_EXCEPTION

}  // namespace zarvent::v8::ras::service
