// A V8 connection that could not be started, or whose close failed; always made from a cause.
#pragma once

#include "v8/ras/V8Exception.h"

namespace zarvent::v8::ras::client {

class V8ConnectionException : public core::ExceptionOf<V8ConnectionException, V8Exception> {
 public:
  static constexpr std::string_view kQualifiedName = "onec.v8.ras.client.V8ConnectionException";
  using ExceptionOf::ExceptionOf;
};

}  // namespace zarvent::v8::ras::client
