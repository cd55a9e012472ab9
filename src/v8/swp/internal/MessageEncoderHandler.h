// The "encoder" entry: turns outgoing service-wire messages into bytes. NEGOTIATE becomes the
// unframed 8-byte preamble; every other kind a frame: the type byte, the body length in the size
// form, the body. An endpoint message's payload follows its prefix without being copied. A
// message that cannot be formatted fails its write with the error and nothing is sent. Runs on
// whatever thread writes; keeps no per-message state.
#pragma once

#include <memory>
#include <vector>

#include "v8/core/Log.h"
#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::internal {

class MessageEncoderHandler : public ChannelHandler {
 public:
  explicit MessageEncoderHandler(std::shared_ptr<const messages::WireFormatV1_0> wireFormat);

  void handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) override;

  // The bytes of one message, in order (header, body, payload).
  std::vector<ChannelBuffer> encode(const messages::IServiceWireMessage& message) const;
  static ChannelBuffer formatNegotiateMessage(const messages::NegotiateMessage& message);
  std::vector<ChannelBuffer> formatEndpointMessage(const messages::EndpointMessage& message) const;
  std::vector<ChannelBuffer> formatMessage(const messages::IServiceWireMessage& message) const;
  std::vector<ChannelBuffer> formatMessage(messages::MessageType type,
                                           std::vector<ChannelBuffer> body) const;

 private:
  std::shared_ptr<const messages::WireFormatV1_0> wireFormat_;
  std::shared_ptr<codec::IServiceWireCodec> codec_;
};

}  // namespace zarvent::v8::swp::internal
