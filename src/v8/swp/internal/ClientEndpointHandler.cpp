/*
 * Matches endpoint opens and requests with the answers that come back, at the far end of the
 * handler chain. Opening stores a future under the service id; the acknowledgement takes it out
 * and completes it with a new endpoint. Sending stores a future under the endpoint id, and the
 * reply takes it out, parsed by the endpoint's format. The pending maps and the compression
 * supports are shared between callers and the event path under mutex_, while futures are completed
 * outside it. A disconnection fails whatever is still pending.
 */
#include "v8/swp/internal/ClientEndpointHandler.h"

#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::internal {

using endpoints::FailedServiceWireEndpointFuture;
using endpoints::ServiceWireEndpointFuture;

namespace {

const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.internal.ClientEndpointHandler");
  return log;
}

// The cause is optional: a DISCONNECT message passes its own, a plain loss of the channel has
// none.
ExceptionPtr disconnectedByPeer(ExceptionPtr cause = nullptr) {
  return std::make_shared<ServiceWireConnectionException>(std::string("disconnected by peer"),
                                                          std::move(cause));
}

}  // namespace

// The compression factory may be null; endpoints then exchange their payloads uncompressed.
ClientEndpointHandler::ClientEndpointHandler(
    std::shared_ptr<const messages::WireFormatV1_0> wireFormat,
    std::shared_ptr<const compression::ICompressionSupportFactory> compression)
    : wireFormat_(std::move(wireFormat)), compressionFactory_(std::move(compression)) {}

ServiceWireFuturePtr ClientEndpointHandler::openEndpoint(
    ChannelPipeline& pipeline, std::shared_ptr<IServiceWireConnection> connection,
    const ServiceId& serviceId, const std::optional<codec::ParameterMap>& parameters,
    const std::shared_ptr<endpoints::IServiceWireEndpointFormatFactory>& formatFactory) {
  std::shared_ptr<codec::IServiceWireCodec> codec;
  try {
    codec = wireFormat_->createCodec();
  } catch (const codec::ServiceWireCodecException& e) {
    return std::make_shared<FailedServiceWireFuture>(connection, e.clone());
  }
  if (disconnected_) {
    return std::make_shared<FailedServiceWireFuture>(connection, disconnectedByPeer());
  }
  auto future = std::make_shared<ServiceWireFuture>(connection, true);
  std::shared_ptr<endpoints::IServiceWireEndpointFormat> format;
  try {
    // The format is made before anything is stored, so a failing factory leaves no pending entry
    // behind.
    format = formatFactory->createFormat(codec);
  } catch (...) {
    return std::make_shared<FailedServiceWireFuture>(connection, core::currentException());
  }
  ServiceWireFuturePtr previous;
  {
    std::lock_guard lock(mutex_);
    // At most one open is pending per service id. The first open finds a fresh empty slot and
    // previous stays null; a second one takes over the slot and the earlier future is cancelled.
    auto& slot = pendingEndpoints_[serviceId];
    previous = std::move(slot.future);
    slot = PendingEndpoint{future, format};
  }
  // Cancelled only after the lock is released, so whatever this sets off does not run with mutex_
  // held.
  if (previous) previous->cancel();
  // A disconnection between the first check and the store would leave the future waiting.
  if (disconnected_) future->setFailure(disconnectedByPeer());
  // The write's completion holds the future weakly, so a write still under way does not by itself
  // keep the future alive.
  std::weak_ptr<ServiceWireFuture> weak = future;
  pipeline.write(std::make_shared<messages::EndpointOpenMessage>(serviceId, parameters),
                 [weak](const ExceptionPtr& failure) {
                   if (!failure) return;
                   if (auto f = weak.lock()) f->setFailure(failure);
                 });
  return future;
}

std::shared_ptr<ServiceWireEndpointFuture> ClientEndpointHandler::sendMessage(
    ChannelPipeline& pipeline, const endpoints::EndpointPtr& endpoint,
    const endpoints::EndpointMessagePtr& message) {
  if (disconnected_) {
    return std::make_shared<FailedServiceWireEndpointFuture>(endpoint, disconnectedByPeer());
  }
  const auto& id = endpoint->getId();
  core::ChannelBuffer payload;
  int16_t flag = 0;
  try {
    std::shared_ptr<compression::ICompressionSupport> compression;
    // The support is looked up under the lock, but the shared pointer is copied out so that
    // formatting and deflating run without it.
    if (id) {
      std::lock_guard lock(mutex_);
      auto it = compressions_.find(*id);
      if (it != compressions_.end()) compression = it->second;
    }
    if (!message) throw core::NullPointerException(std::string("message"));
    // Formatting and deflating come before the request is stored. If either throws, the caller
    // gets a failed future and an earlier request on this endpoint stays pending.
    payload = endpoint->getFormat()->formatMessage(*message);
    if (compression) {
      payload = compression->getDeflater().deflateBuffer(payload);
      // Bit 0 of the flag tells the receiver that the payload is deflated; it is set only when a
      // support was found for this endpoint.
      flag = 1;
    }
  } catch (...) {
    return std::make_shared<FailedServiceWireEndpointFuture>(endpoint, core::currentException());
  }
  auto future = std::make_shared<ServiceWireEndpointFuture>(endpoint);
  std::shared_ptr<ServiceWireEndpointFuture> previous;
  if (id) {
    std::lock_guard lock(mutex_);
    // One request is pending per endpoint id; a newer one replaces the older, which is then
    // cancelled. A message without an id is written but not stored.
    auto& slot = pendingRequests_[*id];
    previous = std::move(slot);
    slot = future;
  }
  if (previous) previous->cancel();
  if (disconnected_) {
    // The disconnection came between the first check and the store.
    future->setFailure(disconnectedByPeer());
    return future;
  }
  std::weak_ptr<ServiceWireEndpointFuture> weak = future;
  pipeline.write(std::make_shared<messages::EndpointMessage>(id, flag, std::move(payload)),
                 [this, weak, id](const ExceptionPtr& failure) {
                   if (!failure) return;
                   auto f = weak.lock();
                   if (!f) return;
                   if (id) {
                     std::lock_guard lock(mutex_);
                     auto it = pendingRequests_.find(*id);
                     // Erases only its own entry. If request B has replaced A in the slot before
                     // A's write fails, erasing by id alone would drop B, and B's reply would find
                     // nothing.
                     if (it != pendingRequests_.end() && it->second == f)
                       pendingRequests_.erase(it);
                   }
                   f->setFailure(failure);
                 });
  return future;
}

// Nothing is passed further up from here, since this is the last entry. An error thrown while a
// reply is parsed does not reach this method; replyReceived turns it into that request's failure.
void ClientEndpointHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  switch (event.kind) {
    case UpstreamEvent::Kind::MESSAGE: {
      if (!event.message) return;
      switch (event.message->getType()) {
        case messages::MessageType::ENDPOINT_OPEN_ACK:
          openEndpointAckReceived(
              static_cast<const messages::EndpointOpenAckMessage&>(*event.message));
          return;
        case messages::MessageType::ENDPOINT_FAILURE:
          failureReceived(static_cast<const messages::EndpointFailureMessage&>(*event.message));
          return;
        case messages::MessageType::ENDPOINT_MESSAGE:
          replyReceived(static_cast<const messages::EndpointMessage&>(*event.message));
          return;
        // Fails the pending futures but leaves their entries in the maps; the DISCONNECTED event
        // is what clears them.
        case messages::MessageType::DISCONNECT:
          disconnectReceived(disconnectedByPeer(
              static_cast<const messages::DisconnectMessage&>(*event.message).getCause()));
          return;
        default:
          return;  // the end of the chain
      }
    }
    case UpstreamEvent::Kind::DISCONNECTED:
      // The order matters: the futures are collected from the maps, so clearing these first would
      // leave callers waiting.
      disconnectReceived(disconnectedByPeer());
      release();
      return;
    // Logs the error and asks for a close. The pending futures are not failed here but when a
    // disconnect event comes in.
    case UpstreamEvent::Kind::EXCEPTION:
      if (event.cause) {
        std::string where =
            ctx.getPipeline().getSink() ? ctx.getPipeline().getSink()->describe() : "";
        logger().warning("Closing " + where + " after an error", event.cause.get());
      }
      ctx.close();
      return;
    case UpstreamEvent::Kind::SASL:
      // Fails what is waiting without marking the handler disconnected. The other SASL events need
      // nothing here.
      if (event.saslType == SaslEventType::FAILURE) failure(event.cause);
      return;
    default:
      return;
  }
}

void ClientEndpointHandler::openEndpointAckReceived(const messages::EndpointOpenAckMessage& ack) {
  if (!ack.getServiceId()) return;
  PendingEndpoint pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pendingEndpoints_.find(*ack.getServiceId());
    // The entry is taken out under the lock, so an acknowledgement that comes twice, or for a
    // service nobody is opening, is ignored.
    if (it == pendingEndpoints_.end()) return;
    pending = std::move(it->second);
    pendingEndpoints_.erase(it);
  }
  bool duplicate = false;
  if (compressionFactory_ && ack.getEndpointId()) {
    // A missing parameter, a value that is not text or an encoding the factory does not support
    // leaves the endpoint without compression.
    if (const auto* value = ack.getParameters().get("endpoint.encoding")) {
      if (const auto* encoding = std::get_if<std::string>(value)) {
        if (auto support = compressionFactory_->createCompression(*encoding)) {
          std::lock_guard lock(mutex_);
          auto [it, inserted] = compressions_.insert_or_assign(*ack.getEndpointId(), support);
          duplicate = !inserted;
        }
      }
    }
  }
  if (duplicate) throw core::IllegalStateException();
  // The future completes after the compression support is stored, so the first message sent on the
  // new endpoint already finds it. The endpoint takes its connection from the future and its
  // format from the pending entry.
  pending.future->setResult(endpoints::EndpointPtr(std::make_shared<endpoints::ServiceWireEndpoint>(
      *ack.getServiceId(), pending.future->getConnection(), ack.getEndpointId(), pending.format)));
}

void ClientEndpointHandler::replyReceived(const messages::EndpointMessage& reply) {
  if (!reply.getEndpointId()) return;
  std::shared_ptr<ServiceWireEndpointFuture> future;
  std::shared_ptr<compression::ICompressionSupport> compression;
  {
    std::lock_guard lock(mutex_);
    auto it = pendingRequests_.find(*reply.getEndpointId());
    // A reply with no pending request is dropped, for example one that comes after the request's
    // write failed.
    if (it == pendingRequests_.end()) return;
    future = std::move(it->second);
    pendingRequests_.erase(it);
    auto c = compressions_.find(*reply.getEndpointId());
    if (c != compressions_.end()) compression = c->second;
  }
  try {
    core::ChannelBuffer payload = reply.getPayload().slice();
    // Only bit 0 counts: flag 3 asks for inflating, flag 2 does not. Without a support for this
    // endpoint the payload goes to the format as it came.
    if ((reply.getFlag() & 1) && compression) {
      payload = compression->getInflater().inflateBuffer(payload);
    }
    auto parsed = future->getEndpoint()->getFormat()->parseMessage(payload);
    future->setResult(parsed);
  } catch (...) {
    // A payload that cannot be inflated or parsed fails this request alone; the error does not
    // travel up the pipeline, where it would close the channel.
    future->setFailure(core::currentException());
  }
}

// The message may name an endpoint, a service or both, and the two are looked up independently, so
// one failure can end a pending request and a pending open. Ids with no pending entry are ignored.
void ClientEndpointHandler::failureReceived(const messages::EndpointFailureMessage& m) {
  std::shared_ptr<ServiceWireEndpointFuture> request;
  ServiceWireFuturePtr open;
  {
    std::lock_guard lock(mutex_);
    if (m.getEndpointId()) {
      auto it = pendingRequests_.find(*m.getEndpointId());
      if (it != pendingRequests_.end()) {
        request = std::move(it->second);
        pendingRequests_.erase(it);
      }
    }
    if (m.getServiceId()) {
      auto it = pendingEndpoints_.find(*m.getServiceId());
      if (it != pendingEndpoints_.end()) {
        open = std::move(it->second.future);
        pendingEndpoints_.erase(it);
      }
    }
  }
  if (request) request->setFailure(m.getCause());
  if (open) open->setFailure(m.getCause());
}

void ClientEndpointHandler::disconnectReceived(const ExceptionPtr& error) {
  // The flag must be set before the futures are collected. A caller stores its future under the
  // lock and then reads the flag, so either the collection below finds the future or the caller
  // sees the flag and fails it itself. In the reverse order, a future stored in between would be
  // missed by both.
  disconnected_ = true;
  failure(error);
}

void ClientEndpointHandler::failure(const ExceptionPtr& error) {
  // The futures are copied out under the lock and failed after it, so code that runs on completion
  // may open or send again without meeting a held mutex_. The entries stay in the maps, so a later
  // disconnect can hand the same future a second failure.
  std::vector<ServiceWireFuturePtr> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, p] : pendingEndpoints_) waiting.push_back(p.future);
    for (auto& [id, f] : pendingRequests_) waiting.push_back(f);
  }
  for (auto& f : waiting) {
    if (f) f->setFailure(error);
  }
}

void ClientEndpointHandler::release() {
  // Every future has failed by now; the entries only kept connections alive.
  std::lock_guard lock(mutex_);
  // The compression supports are not cleared here; they stay until the handler itself goes.
  pendingEndpoints_.clear();
  pendingRequests_.clear();
}

}  // namespace zarvent::v8::swp::internal
