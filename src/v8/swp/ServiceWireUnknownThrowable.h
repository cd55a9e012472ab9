// A remote error whose name no resolver knows; keeps the remote name and message.
#pragma once

#include <string>

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp {

class ServiceWireUnknownThrowable
    : public core::ExceptionOf<ServiceWireUnknownThrowable, core::Exception> {
 public:
  static constexpr std::string_view kQualifiedName = "onec.v8.swp.ServiceWireUnknownThrowable";

  ServiceWireUnknownThrowable(std::string className, std::optional<std::string> message)
      : ExceptionOf(std::move(message)), className_(std::move(className)) {}

  const std::string& getClassName() const { return className_; }

 private:
  std::string className_;
};

}  // namespace zarvent::v8::swp
