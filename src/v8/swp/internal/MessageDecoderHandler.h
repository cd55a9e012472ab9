// The "decoder" entry: a replaying frame decoder. It keeps the bytes received so far and turns
// every whole frame into a message, in stream order, whatever the split of the bytes; a partial
// type, length or body waits for more bytes. Bodies are views onto the received bytes.
//
// A length field of more than 5 bytes, a length with bit 31 set, or one above kMaxFrameLength
// is refused as soon as the length is read: the decoder logs a warning, stops decoding for good
// and the channel is closed. An unknown type byte consumes that byte; a body that fails to parse
// consumes its frame; both go to the exception path and decoding goes on. Runs on the
// connection's reader thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::internal {

enum class MessageDecoderState { READ_MESSAGE_TYPE, READ_MESSAGE_LENGTH, READ_MESSAGE_BODY };

class MessageDecoderHandler : public ChannelHandler {
 public:
  static constexpr int64_t kMaxFrameLength = 16 * 1024 * 1024;

  explicit MessageDecoderHandler(std::shared_ptr<const messages::WireFormatV1_0> wireFormat);

  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;

  // What decoding produces, in stream order.
  struct Sink {
    std::function<void(MessagePtr)> message;
    std::function<void(const ExceptionPtr&)> error;          // the frame (or byte) was consumed
    std::function<void(const std::string& reason)> refused;  // decoding has stopped
  };
  // Adds received bytes and reports every whole frame they complete.
  void feed(const ChannelBuffer& bytes, const Sink& sink);
  // Turns one body into its message.
  MessagePtr parseMessage(messages::MessageType type, ChannelBuffer& body) const;

  bool isRefused() const { return refused_; }
  MessageDecoderState getState() const { return state_; }
  size_t bufferedBytes() const { return cumulation_.readableBytes(); }

 private:
  // One step from the current state; false when more bytes are needed.
  bool decodeOne(const Sink& sink);

  std::shared_ptr<const messages::WireFormatV1_0> wireFormat_;
  std::shared_ptr<codec::IServiceWireCodec> codec_;
  ChannelBuffer cumulation_;
  MessageDecoderState state_ = MessageDecoderState::READ_MESSAGE_TYPE;
  messages::MessageType type_ = messages::MessageType::NEGOTIATE;
  int64_t length_ = 0;
  bool refused_ = false;
};

}  // namespace zarvent::v8::swp::internal
