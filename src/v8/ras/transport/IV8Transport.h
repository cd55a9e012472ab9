// Carries the messages of one opened service endpoint: sends a request and waits for its
// answer. Used by one thread at a time.
#pragma once

#include "v8/ras/transport/IV8Message.h"

namespace zarvent::v8::ras::transport {

class IV8Transport {
 public:
  virtual ~IV8Transport() = default;
  // The decoded reply, or null for an empty reply; V8ServiceException (and subclasses) for an
  // error reply or a failed exchange; the failures of decoding the reply as they are.
  virtual V8MessagePtr sendMessage(const IV8Message& request) = 0;
};

}  // namespace zarvent::v8::ras::transport
