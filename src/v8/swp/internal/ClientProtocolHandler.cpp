#include "v8/swp/internal/ClientProtocolHandler.h"

#include <optional>

#include "base/Decimal.h"
#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/internal/IdleStateHandler.h"

namespace zarvent::v8::swp::internal {

namespace {
const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.internal.ClientProtocolHandler");
  return log;
}

int32_t parseDecimal(const std::string& text) {
  std::optional<int32_t> value = base::parseInt32(text);
  if (!value) throw core::NumberFormatException("For input string: \"" + text + "\"");
  return *value;
}
}  // namespace

ClientProtocolHandler::ClientProtocolHandler(
    std::shared_ptr<TimerAdapter> timer, std::shared_ptr<const messages::WireFormatV1_0> wireFormat,
    std::shared_ptr<const codec::ParameterMap> parameters)
    : timer_(std::move(timer)),
      wireFormat_(std::move(wireFormat)),
      parameters_(std::move(parameters)) {}

ServiceWireFuturePtr ClientProtocolHandler::handshakeFuture() const {
  std::lock_guard lock(mutex_);
  return handshakeFuture_;
}

ServiceWireFuturePtr ClientProtocolHandler::handshake(
    ChannelPipeline& pipeline, std::shared_ptr<IServiceWireConnection> connection) {
  if (auto existing = handshakeFuture()) return existing;
  pipeline.context(ChannelPipeline::PROTOCOL)
      .write(std::make_shared<messages::NegotiateMessage>(kMagic, kProtocolVersion,
                                                          wireFormat_->getCodecVersion()));
  auto future = std::make_shared<ServiceWireFuture>(std::move(connection), false);
  {
    std::lock_guard lock(mutex_);
    handshakeFuture_ = future;
  }
  if (!parameters_) {
    throw core::IllegalArgumentException(std::string("parameters must be specified"));
  }
  std::weak_ptr<ServiceWireFuture> weak = future;
  pipeline.write(std::make_shared<messages::ConnectMessage>(*parameters_),
                 [weak, &pipeline](const core::ExceptionPtr& failure) {
                   if (!failure) return;
                   // The handshake cannot go on without CONNECT: fail it with the write's
                   // cause and close, rather than wait for a disconnection.
                   if (auto f = weak.lock()) f->setFailure(failure);
                   pipeline.close();
                 });
  return future;
}

std::shared_ptr<codec::IServiceWireCodec> ClientProtocolHandler::createCodec() const {
  return wireFormat_->createCodec();
}

void ClientProtocolHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  switch (event.kind) {
    case UpstreamEvent::Kind::ALL_IDLE:
      ctx.write(std::make_shared<messages::KeepAliveMessage>());
      return;
    case UpstreamEvent::Kind::MESSAGE:
      messageReceived(ctx, event);
      return;
    case UpstreamEvent::Kind::DISCONNECTED:
      cleanup();
      ctx.sendUpstream(event);
      return;
    default:
      ctx.sendUpstream(event);
  }
}

void ClientProtocolHandler::messageReceived(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  if (!event.message) {
    ctx.sendUpstream(event);
    return;
  }
  switch (event.message->getType()) {
    case messages::MessageType::CONNECT_ACK:
      connectAckReceived(ctx, static_cast<const messages::ConnectAckMessage&>(*event.message));
      return;
    case messages::MessageType::DISCONNECT: {
      const auto& m = static_cast<const messages::DisconnectMessage&>(*event.message);
      auto error = std::make_shared<ServiceWireConnectionException>(
          std::string("disconnected by peer"), m.getCause());
      if (auto f = handshakeFuture()) f->setFailure(error);
      ctx.sendUpstream(event);
      ctx.close();
      return;
    }
    case messages::MessageType::START_TLS:
      throw core::IllegalStateException(std::string("Security context doesn`t initialized"));
    default:
      ctx.sendUpstream(event);
  }
}

void ClientProtocolHandler::connectAckReceived(ChannelHandlerContext& ctx,
                                               const messages::ConnectAckMessage& ack) {
  auto future = handshakeFuture();
  if (!future) return;
  const codec::TypedValue* value = ack.getParameters().get("keep_alive.timeout");
  if (!value) {
    future->setSuccess();
    return;
  }
  const auto* text = std::get_if<std::string>(value);
  if (!text) {
    throw core::ClassCastException("keep_alive.timeout is not a text: " + codec::toString(*value));
  }
  if (!timer_) {
    logger().warning("keep_alive.timeout value specified, but timer doesn`t set");
    future->setSuccess();
    return;
  }
  int32_t seconds = parseDecimal(*text);
  if (seconds > 0) {
    // A value of 0 or less switches keep-alive off instead of sending KEEP_ALIVE without pause.
    auto idle = std::make_shared<IdleStateHandler>(timer_, std::chrono::seconds(seconds));
    ChannelPipeline& pipeline = ctx.getPipeline();
    pipeline.set(ChannelPipeline::IDLE, idle);
    idle->start(pipeline.context(ChannelPipeline::IDLE));
  }
  future->setSuccess();
}

void ClientProtocolHandler::cleanup() {
  ServiceWireFuturePtr future;
  {
    std::lock_guard lock(mutex_);
    future = std::move(handshakeFuture_);
  }
  if (future) {
    future->setFailure(
        std::make_shared<ServiceWireConnectionException>(std::string("disconnected by peer")));
  }
}

}  // namespace zarvent::v8::swp::internal
