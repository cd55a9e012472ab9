// Every administration message, request or reply: its kind and, for requests, how its body is
// written. Replies are made only by their decoders; nothing encodes one.
#pragma once

#include <cstdint>

#include "v8/core/ChannelBuffer.h"
#include "v8/ras/internal/admin/messages/MessageType.h"
#include "v8/ras/transport/IV8Message.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::internal::admin::messages {

class IServiceMessage : public transport::IV8Message {
 public:
  // Appends the body (not the kind byte) for the protocol version `version`.
  virtual void formatMessage(core::ChannelBuffer& buffer,
                             const v8::swp::codec::IServiceWireEncoder& encoder,
                             int32_t version) const = 0;
  virtual MessageType getType() const = 0;
};

}  // namespace zarvent::v8::ras::internal::admin::messages
