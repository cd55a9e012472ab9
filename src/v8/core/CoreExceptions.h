// The general error kinds of the 1C client, named "onec.v8.core.<Kind>". The kinds and their
// bases follow the usual platform tree: everything below RuntimeException but the checked
// input-output, connect and timeout kinds.
#pragma once

#include "v8/core/Exception.h"

namespace zarvent::v8::core {

#define ZARVENT_V8_EXCEPTION(Name, Base, Qualified)                  \
  class Name : public ::zarvent::v8::core::ExceptionOf<Name, Base> { \
   public:                                                           \
    static constexpr std::string_view kQualifiedName = Qualified;    \
    using ExceptionOf::ExceptionOf;                                  \
  }

ZARVENT_V8_EXCEPTION(RuntimeException, Exception, "onec.v8.core.RuntimeException");
ZARVENT_V8_EXCEPTION(IllegalStateException, RuntimeException, "onec.v8.core.IllegalStateException");
ZARVENT_V8_EXCEPTION(IllegalArgumentException, RuntimeException,
                     "onec.v8.core.IllegalArgumentException");
ZARVENT_V8_EXCEPTION(NumberFormatException, IllegalArgumentException,
                     "onec.v8.core.NumberFormatException");
ZARVENT_V8_EXCEPTION(ClassCastException, RuntimeException, "onec.v8.core.ClassCastException");
ZARVENT_V8_EXCEPTION(UnsupportedOperationException, RuntimeException,
                     "onec.v8.core.UnsupportedOperationException");
ZARVENT_V8_EXCEPTION(BufferUnderflowException, RuntimeException,
                     "onec.v8.core.BufferUnderflowException");
ZARVENT_V8_EXCEPTION(BufferOverflowException, RuntimeException,
                     "onec.v8.core.BufferOverflowException");
// A read past a buffer's end; carries no message.
ZARVENT_V8_EXCEPTION(IndexOutOfBoundsException, RuntimeException,
                     "onec.v8.core.IndexOutOfBoundsException");
ZARVENT_V8_EXCEPTION(NullPointerException, RuntimeException, "onec.v8.core.NullPointerException");
ZARVENT_V8_EXCEPTION(NegativeArraySizeException, RuntimeException,
                     "onec.v8.core.NegativeArraySizeException");
// The zlib data error of a stream that cannot be inflated.
ZARVENT_V8_EXCEPTION(DataFormatException, Exception, "onec.v8.core.DataFormatException");
ZARVENT_V8_EXCEPTION(IOException, Exception, "onec.v8.core.IOException");
// A failed TCP connect: the system's error text and the address.
ZARVENT_V8_EXCEPTION(ConnectException, IOException, "onec.v8.core.ConnectException");
// A host name that does not resolve; the message is the host.
ZARVENT_V8_EXCEPTION(UnknownHostException, IOException, "onec.v8.core.UnknownHostException");
ZARVENT_V8_EXCEPTION(TimeoutException, Exception, "onec.v8.core.TimeoutException");

}  // namespace zarvent::v8::core
