#include "v8/swp/internal/MessageDecoderHandler.h"

#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"

namespace zarvent::v8::swp::internal {

namespace {
const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.internal.MessageDecoderHandler");
  return log;
}
}  // namespace

MessageDecoderHandler::MessageDecoderHandler(
    std::shared_ptr<const messages::WireFormatV1_0> wireFormat)
    : wireFormat_(std::move(wireFormat)), codec_(wireFormat_->createCodec()) {}

void MessageDecoderHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  if (event.kind != UpstreamEvent::Kind::BYTES) {
    ctx.sendUpstream(event);
    return;
  }
  ChannelPipeline& pipeline = ctx.getPipeline();
  Sink sink{[&](MessagePtr m) {
              UpstreamEvent e{UpstreamEvent::Kind::MESSAGE, {}, std::move(m), nullptr, {}};
              try {
                ctx.sendUpstream(e);
              } catch (...) {
                pipeline.fireExceptionCaught(core::currentException());
              }
            },
            [&](const ExceptionPtr& error) { pipeline.fireExceptionCaught(error); },
            [&](const std::string& reason) {
              std::string where = pipeline.getSink() ? pipeline.getSink()->describe() : "";
              logger().warning("Closing " + where + ": " + reason);
              ctx.close();
            }};
  feed(event.bytes, sink);
}

void MessageDecoderHandler::feed(const ChannelBuffer& bytes, const Sink& sink) {
  if (refused_) return;
  if (!cumulation_.readable()) {
    // Nothing pending: a fresh buffer, so bodies handed out earlier keep their storage.
    cumulation_ = ChannelBuffer::dynamicBuffer(std::max<size_t>(bytes.readableBytes(), 256));
  } else if (cumulation_.readerIndex() >= cumulation_.readableBytes()) {
    // Drop the consumed head once it outweighs what is pending (amortised linear).
    ChannelBuffer rest = ChannelBuffer::dynamicBuffer(
        std::max<size_t>(cumulation_.readableBytes() + bytes.readableBytes(), 256));
    rest.writeBytes(cumulation_);
    cumulation_ = std::move(rest);
  }
  cumulation_.writeBytes(bytes);
  while (!refused_ && cumulation_.readable() && decodeOne(sink)) {
  }
}

bool MessageDecoderHandler::decodeOne(const Sink& sink) {
  if (state_ == MessageDecoderState::READ_MESSAGE_TYPE) {
    int8_t b = cumulation_.readByte();  // consumed whatever it is
    try {
      type_ = messages::fromByte(b);
    } catch (...) {
      if (sink.error) sink.error(core::currentException());
      return true;
    }
    state_ = MessageDecoderState::READ_MESSAGE_LENGTH;
  }
  if (state_ == MessageDecoderState::READ_MESSAGE_LENGTH) {
    // The size form, read without consuming until it is whole; refused as soon as it shows a
    // field longer than five bytes or a length the frame may not have.
    size_t start = cumulation_.readerIndex();
    size_t available = cumulation_.readableBytes();
    uint64_t value = 0;
    size_t n = 0;
    bool whole = false;
    while (n < available) {
      uint8_t b = cumulation_.getUnsignedByte(start + n);
      value |= static_cast<uint64_t>(b & 0x7F) << (7 * n);
      ++n;
      if ((b & 0x80) == 0) {
        whole = true;
        break;
      }
      if (n == 5) break;
    }
    if (!whole) {
      if (n < 5) return false;
      refused_ = true;
      if (sink.refused) sink.refused("frame length field longer than 5 bytes");
      return false;
    }
    if (value & 0x80000000u) {
      refused_ = true;
      if (sink.refused) sink.refused("negative frame length");
      return false;
    }
    if (static_cast<int64_t>(value) > kMaxFrameLength) {
      refused_ = true;
      if (sink.refused) {
        sink.refused("frame length " + std::to_string(value) + " above " +
                     std::to_string(kMaxFrameLength));
      }
      return false;
    }
    cumulation_.skipBytes(n);
    length_ = static_cast<int64_t>(value);
    state_ = MessageDecoderState::READ_MESSAGE_BODY;
  }
  if (cumulation_.readableBytes() < static_cast<size_t>(length_)) return false;
  ChannelBuffer body = cumulation_.readSlice(static_cast<size_t>(length_));
  state_ = MessageDecoderState::READ_MESSAGE_TYPE;
  if (logger().isLoggable(core::LogLevel::FINE)) {
    logger().fine("Trying to parse message " + std::string(messages::name(type_)));
  }
  MessagePtr message;
  try {
    message = parseMessage(type_, body);
  } catch (...) {
    if (sink.error) sink.error(core::currentException());
    return true;
  }
  if (logger().isLoggable(core::LogLevel::FINE)) {
    logger().fine("Parsed message " + message->toString());
  }
  if (sink.message) sink.message(std::move(message));
  return true;
}

MessagePtr MessageDecoderHandler::parseMessage(messages::MessageType type,
                                               ChannelBuffer& body) const {
  if (type == messages::MessageType::ENDPOINT_MESSAGE) {
    auto endpointId = codec_->decodeEndpointId(body);
    int16_t flag = codec_->decodeShort(body);
    return std::make_shared<messages::EndpointMessage>(endpointId, flag,
                                                       body.readSlice(body.readableBytes()));
  }
  return wireFormat_->parseMessage(*codec_, body, type);
}

}  // namespace zarvent::v8::swp::internal
