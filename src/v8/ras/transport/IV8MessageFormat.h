// Turns the messages of one opened service endpoint into bytes and back, and reads its error
// replies. A format keeps no changing state and may be used from several threads.
#pragma once

#include "v8/core/ChannelBuffer.h"
#include "v8/core/Exception.h"
#include "v8/ras/transport/IV8Message.h"

namespace zarvent::v8::ras::transport {

class IV8MessageFormat {
 public:
  virtual ~IV8MessageFormat() = default;
  virtual core::ChannelBuffer formatMessage(const IV8Message& message) const = 0;
  virtual V8MessagePtr parseMessage(core::ChannelBuffer& buffer) const = 0;
  // The error an error reply describes, or null when it starts with an absent name.
  virtual core::ExceptionPtr parseThrowable(core::ChannelBuffer& buffer) const = 0;
};

}  // namespace zarvent::v8::ras::transport
