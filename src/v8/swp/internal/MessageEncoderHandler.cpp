#include "v8/swp/internal/MessageEncoderHandler.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp::internal {

namespace {
const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.internal.MessageEncoderHandler");
  return log;
}
}  // namespace

MessageEncoderHandler::MessageEncoderHandler(
    std::shared_ptr<const messages::WireFormatV1_0> wireFormat)
    : wireFormat_(std::move(wireFormat)), codec_(wireFormat_->createCodec()) {}

void MessageEncoderHandler::handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) {
  if (event.kind != DownstreamEvent::Kind::WRITE || !event.message) {
    ctx.sendDownstream(event);
    return;
  }
  if (logger().isLoggable(core::LogLevel::FINE)) {
    logger().fine("Format message " + event.message->toString());
  }
  try {
    event.frame = encode(*event.message);
  } catch (...) {
    auto failure = core::currentException();
    if (event.completion) event.completion(failure);
    ctx.getPipeline().fireExceptionCaught(failure);
    return;
  }
  ctx.sendDownstream(event);
}

std::vector<ChannelBuffer> MessageEncoderHandler::encode(
    const messages::IServiceWireMessage& message) const {
  switch (message.getType()) {
    case messages::MessageType::NEGOTIATE: {
      auto* m = dynamic_cast<const messages::NegotiateMessage*>(&message);
      if (!m) throw core::ClassCastException(std::string(message.qualifiedName()));
      return {formatNegotiateMessage(*m)};
    }
    case messages::MessageType::ENDPOINT_MESSAGE: {
      auto* m = dynamic_cast<const messages::EndpointMessage*>(&message);
      if (!m) throw core::ClassCastException(std::string(message.qualifiedName()));
      return formatEndpointMessage(*m);
    }
    default:
      return formatMessage(message);
  }
}

ChannelBuffer MessageEncoderHandler::formatNegotiateMessage(
    const messages::NegotiateMessage& message) {
  ChannelBuffer b = ChannelBuffer::buffer(8);
  auto magic = static_cast<uint32_t>(message.getMagic());
  for (int i = 3; i >= 0; --i) b.writeByte(static_cast<int>(magic >> (8 * i)));
  b.writeByte(message.getProtocolVersion() >> 8);
  b.writeByte(message.getProtocolVersion());
  b.writeByte(message.getCodecVersion() >> 8);
  b.writeByte(message.getCodecVersion());
  return b;
}

std::vector<ChannelBuffer> MessageEncoderHandler::formatEndpointMessage(
    const messages::EndpointMessage& message) const {
  ChannelBuffer prefix = ChannelBuffer::dynamicBuffer(256);
  codec_->encodeEndpointId(prefix, message.getEndpointId());
  codec_->encodeShort(prefix, message.getFlag());
  return formatMessage(messages::MessageType::ENDPOINT_MESSAGE,
                       {std::move(prefix), message.getPayload().slice()});
}

std::vector<ChannelBuffer> MessageEncoderHandler::formatMessage(
    const messages::IServiceWireMessage& message) const {
  ChannelBuffer body = ChannelBuffer::dynamicBuffer(256);
  wireFormat_->formatMessage(*codec_, body, message);
  return formatMessage(message.getType(), {std::move(body)});
}

std::vector<ChannelBuffer> MessageEncoderHandler::formatMessage(
    messages::MessageType type, std::vector<ChannelBuffer> body) const {
  size_t length = 0;
  for (const auto& b : body) length += b.readableBytes();
  ChannelBuffer header = ChannelBuffer::dynamicBuffer(256);
  wireFormat_->encodeType(*codec_, header, type);
  codec_->encodeSize(header, static_cast<int32_t>(length));
  std::vector<ChannelBuffer> frame;
  frame.reserve(body.size() + 1);
  frame.push_back(std::move(header));
  for (auto& b : body) {
    if (b.readable()) frame.push_back(std::move(b));
  }
  return frame;
}

}  // namespace zarvent::v8::swp::internal
