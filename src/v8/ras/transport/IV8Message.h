// A message of a V8 service, as the transport sends and returns it.
#pragma once

#include <memory>
#include <string>

namespace zarvent::v8::ras::transport {

class IV8Message {
 public:
  virtual ~IV8Message() = default;
  // The message's text form; never shows a password.
  virtual std::string toString() const = 0;
};

using V8MessagePtr = std::shared_ptr<const IV8Message>;

}  // namespace zarvent::v8::ras::transport
