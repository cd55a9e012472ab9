#include "v8/swp/internal/ClientSaslHandler.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp::internal {

using messages::MessageType;

void ClientSaslHandler::fireSaslEvent(ChannelHandlerContext& ctx, SaslEventType type,
                                      ExceptionPtr cause) {
  UpstreamEvent e{UpstreamEvent::Kind::SASL, {}, nullptr, std::move(cause), type};
  try {
    ctx.sendUpstream(e);
  } catch (...) {
    ctx.getPipeline().fireExceptionCaught(core::currentException());
  }
}

void ClientSaslHandler::failure(ChannelHandlerContext& ctx, ExceptionPtr cause) {
  fireSaslEvent(ctx, SaslEventType::CLEANUP, nullptr);
  fireSaslEvent(ctx, SaslEventType::FAILURE, std::move(cause));
  ctx.close();
}

void ClientSaslHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  if (event.kind == UpstreamEvent::Kind::DISCONNECTED) {
    fireSaslEvent(ctx, SaslEventType::CLEANUP, nullptr);
    ctx.sendUpstream(event);
    return;
  }
  if (event.kind != UpstreamEvent::Kind::MESSAGE || !event.message) {
    ctx.sendUpstream(event);
    return;
  }
  switch (event.message->getType()) {
    case MessageType::SASL_CHALLENGE:
    case MessageType::SASL_SUCCESS:
      throw core::IllegalStateException(std::string("SASL client must exist"));
    case MessageType::SASL_FAILURE:
      failure(ctx, static_cast<const messages::SaslFailureMessage&>(*event.message).getCause());
      return;
    default:
      ctx.sendUpstream(event);
  }
}

void ClientSaslHandler::handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) {
  if (event.kind == DownstreamEvent::Kind::WRITE && event.message &&
      event.message->getType() == MessageType::SASL_ABORT) {
    fireSaslEvent(ctx, SaslEventType::CLEANUP, nullptr);
  }
  ctx.sendDownstream(event);
}

}  // namespace zarvent::v8::swp::internal
