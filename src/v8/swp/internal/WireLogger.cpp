#include "v8/swp/internal/WireLogger.h"

#include "v8/core/Log.h"

namespace zarvent::v8::swp::internal {

namespace {

const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.internal.WireLogger");
  return log;
}

std::string channelOf(ChannelHandlerContext& ctx) {
  auto* sink = ctx.getPipeline().getSink();
  return sink ? sink->describe() : std::string("[unbound]");
}

}  // namespace

void WireLogger::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  if (logger().isLoggable(core::LogLevel::FINE)) {
    switch (event.kind) {
      case UpstreamEvent::Kind::BYTES:
        logger().fine(channelOf(ctx) + " RECEIVED: " + std::to_string(event.bytes.readableBytes()) +
                      " bytes");
        break;
      case UpstreamEvent::Kind::DISCONNECTED:
        logger().fine(channelOf(ctx) + " DISCONNECTED");
        break;
      default:
        break;
    }
  }
  ctx.sendUpstream(event);
}

void WireLogger::handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) {
  if (logger().isLoggable(core::LogLevel::FINE)) {
    if (event.kind == DownstreamEvent::Kind::CLOSE) {
      logger().fine(channelOf(ctx) + " CLOSE");
    } else {
      size_t length = 0;
      for (const auto& b : event.frame) length += b.readableBytes();
      std::string what = event.message ? std::string(messages::name(event.message->getType()))
                                       : std::string("bytes");
      if (auto* m = dynamic_cast<const messages::EndpointMessage*>(event.message.get())) {
        what += " endpoint=" + (m->getEndpointId() ? m->getEndpointId()->toString() : "null");
      }
      logger().fine(channelOf(ctx) + " WRITE: " + what + ", " + std::to_string(length) + " bytes");
    }
  }
  ctx.sendDownstream(event);
}

}  // namespace zarvent::v8::swp::internal
