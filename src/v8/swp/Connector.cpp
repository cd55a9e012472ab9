/*
 * Opens TCP connections for the service wire and hands their work to the handlers in each
 * channel's pipeline. A connect goes through the socket attempt, the filling of the pipeline, the
 * group entry, the start of the reader and the handshake, in that order. Handshakes, endpoint
 * opens and requests follow one pattern: a closed channel gives an already-failed future,
 * otherwise a handler makes the future and armDeadline() bounds it. The mutex guards the group and
 * the shut-down flag, which shutdown() sets before it closes and joins the connections it took.
 */
#include "v8/swp/Connector.h"

#include <optional>

#include "base/Decimal.h"
#include "v8/core/CoreExceptions.h"
#include "v8/core/Log.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/internal/ClientChannelPipelineFactory.h"
#include "v8/swp/internal/ClientEndpointHandler.h"
#include "v8/swp/internal/ClientProtocolHandler.h"
#include "v8/swp/internal/SocketChannel.h"
#include "v8/swp/internal/TimerAdapter.h"

namespace zarvent::v8::swp {

namespace {

const core::Logger& logger() {
  static const core::Logger log = core::getLogger("onec.v8.swp.Connector");
  return log;
}

ExceptionPtr connectionClosed() {
  return std::make_shared<core::IllegalStateException>(std::string("connection closed"));
}

// Turns an empty parse result into an exception that quotes the input: "abc" gives the message For
// input string: "abc".
int32_t parseTimeout(const std::string& text) {
  std::optional<int32_t> value = base::parseInt32(text);
  if (!value) throw core::NumberFormatException("For input string: \"" + text + "\"");
  return *value;
}

}  // namespace

// Leaves closeFuture_ null; initCloseFuture() must run before close() or closeFuture() is used.
Connection::Connection(std::shared_ptr<internal::SocketChannel> channel,
                       std::shared_ptr<internal::TimerAdapter> timer, ConnectorOptions options)
    : channel_(std::move(channel)), timer_(std::move(timer)), options_(options) {}

Connection::~Connection() = default;

// Cannot be part of the constructor, since shared_from_this() works only once a shared_ptr owns
// the object. The future refers back weakly because the connection owns it, and a strong reference
// would keep both alive for good.
void Connection::initCloseFuture() {
  closeFuture_ = std::make_shared<ServiceWireFuture>(
      std::weak_ptr<IServiceWireConnection>(shared_from_this()), false);
}

// Needs a filled pipeline, which connect() sees to before it makes the Connection. The same holds
// for endpoint().
internal::ClientProtocolHandler& Connection::protocol() {
  return *channel_->pipeline().get<internal::ClientProtocolHandler>(
      internal::ChannelPipeline::PROTOCOL);
}

internal::ClientEndpointHandler& Connection::endpoint() {
  return *channel_->pipeline().get<internal::ClientEndpointHandler>(
      internal::ChannelPipeline::ENDPOINT);
}

bool Connection::isConnected() const { return channel_->isConnected(); }

// Fails the future if it is still pending after the given time; zero or less sets no deadline. The
// text in `what` opens the message: "no reply" with 30000 ms gives "no reply within 30000 ms".
void Connection::armDeadline(const ServiceWireFuturePtr& future, std::chrono::milliseconds after,
                             const std::string& what) {
  if (after.count() <= 0 || future->isDone()) return;
  // Weak references keep a waiting timer task from holding the future or the channel alive. A task
  // that finds its future gone does nothing.
  std::weak_ptr<ServiceWireFuture> weakFuture = future;
  std::weak_ptr<internal::SocketChannel> weakChannel = channel_;
  std::shared_ptr<internal::TimeoutImpl> timeout;
  try {
    timeout = timer_->newTimeout(
        [weakFuture, weakChannel, what, after](internal::TimeoutImpl&) {
          auto f = weakFuture.lock();
          if (!f) return;
          auto cause = std::make_shared<core::TimeoutException>(
              what + " within " + std::to_string(after.count()) + " ms");
          // setFailure() returns false when a reply completed the future first, and the channel
          // then stays open. When the deadline wins, the whole connection ends, along with the
          // other endpoints on it.
          if (f->setFailure(std::make_shared<ServiceWireConnectionException>(cause))) {
            // No request id on the wire: only closing keeps a late reply from a later request.
            if (auto c = weakChannel.lock()) c->requestClose();
          }
        },
        after);
  } catch (...) {
    return;  // the timer is stopped: the connector is shutting down and closes everything
  }
  // Success, failure and cancellation all cancel the timer task. If the future finished after the
  // check at the top, addListener() runs this at once, so the task is cancelled in that case too.
  future->addListener([timeout](ServiceWireFuture&) { timeout->cancel(); });
}

ServiceWireFuturePtr Connection::handshake() {
  if (!isConnected()) {
    return std::make_shared<FailedServiceWireFuture>(shared_from_this(), connectionClosed());
  }
  auto future = protocol().handshake(channel_->pipeline(), shared_from_this());
  armDeadline(future, options_.handshakeDeadline, "no CONNECT_ACK");
  return future;
}

std::shared_ptr<codec::IServiceWireCodec> Connection::createCodec() {
  return protocol().createCodec();
}

ServiceWireFuturePtr Connection::openEndpoint(
    const ServiceId& serviceId, const std::optional<codec::ParameterMap>& parameters,
    std::shared_ptr<endpoints::IServiceWireEndpointFormatFactory> formatFactory) {
  // Checked before the connection state, so a null factory throws even on a closed connection,
  // while a closed connection is reported through the future.
  if (!formatFactory) throw core::IllegalArgumentException(std::string("formatFactory"));
  if (!isConnected()) {
    return std::make_shared<FailedServiceWireFuture>(shared_from_this(), connectionClosed());
  }
  auto future = endpoint().openEndpoint(channel_->pipeline(), shared_from_this(), serviceId,
                                        parameters, formatFactory);
  armDeadline(future, options_.openDeadline, "no ENDPOINT_OPEN_ACK");
  return future;
}

// The failed future still carries the endpoint, so a caller handles a closed connection the same
// way as a failed exchange.
std::shared_ptr<endpoints::ServiceWireEndpointFuture> Connection::sendMessage(
    endpoints::EndpointPtr endpointPtr, endpoints::EndpointMessagePtr message) {
  if (!isConnected()) {
    return std::make_shared<endpoints::FailedServiceWireEndpointFuture>(std::move(endpointPtr),
                                                                        connectionClosed());
  }
  auto future = endpoint().sendMessage(channel_->pipeline(), endpointPtr, message);
  armDeadline(future, options_.requestDeadline, "no reply");
  return future;
}

// Returns without waiting. Repeated calls give the same future, which the channel's close callback
// completes.
ServiceWireFuturePtr Connection::close() {
  channel_->requestClose();
  return closeFuture_;
}

Connector::Connector(std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory,
                     std::shared_ptr<core::Timer> timer, internal::Settings settings,
                     ConnectorOptions options)
    : formatFactory_(std::move(formatFactory)), settings_(std::move(settings)), options_(options) {
  // A set ownTimer_ marks a timer that shutdown() must cancel. A caller's timer is only wrapped in
  // the adapter and is not cancelled here.
  if (!timer) {
    ownTimer_ = std::make_shared<core::Timer>("swp-timer");
    timer = ownTimer_;
  }
  timer_ = std::make_shared<internal::TimerAdapter>(std::move(timer));
  if (!formatFactory_) throw core::IllegalArgumentException(std::string("formatFactory"));
  // Milliseconds as text: a setting of "5000" gives a connect time-out of 5000 ms, and without the
  // entry 2000 stays.
  std::string timeoutText = "2000";
  auto it =
      settings_.find(internal::ProtocolConstants::getProtocolParameterName("connect.timeout"));
  if (it != settings_.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second)) timeoutText = *text;
  }
  connectTimeout_ = std::chrono::milliseconds(parseTimeout(timeoutText));
  connectionParameters_ = std::make_shared<const codec::ParameterMap>(
      internal::ProtocolUtils::getConnectionParameters(settings_));
  compression_ = std::make_shared<compression::CompressionSupportFactory>();
}

Connector::~Connector() { shutdown(); }

// Failures of the TCP attempt and a connector already shut down come back as a failed future whose
// connection is null, not as an exception.
ServiceWireFuturePtr Connector::connect(const std::string& host, uint16_t port) {
  std::string address = host + ":" + std::to_string(port);
  logger().info("Trying to connect to " + address);
  std::shared_ptr<internal::SocketChannel> channel;
  try {
    {
      // The lock ends before the TCP attempt, which may block for a long time; holding it would
      // make shutdown() wait for the attempt.
      std::lock_guard lock(mutex_);
      if (shutDown_) throw core::IllegalStateException(std::string("connector is shut down"));
    }
    channel = internal::SocketChannel::connect(host, port, connectTimeout_);
  } catch (...) {
    return std::make_shared<FailedServiceWireFuture>(
        nullptr, std::make_shared<ServiceWireConnectionException>(core::currentException()));
  }
  internal::ClientChannelPipelineFactory factory(timer_, formatFactory_, compression_,
                                                 connectionParameters_);
  // The handlers must be in place before the reader starts, since incoming data goes through them.
  factory.getPipeline(channel->pipeline());
  auto connection = std::make_shared<Connection>(channel, timer_, options_);
  connection->initCloseFuture();
  {
    std::lock_guard lock(mutex_);
    // The group holds a strong reference, so the connection lives until shutdown() even if the
    // caller drops it.
    group_.push_back(connection);
  }
  std::weak_ptr<ServiceWireFuture> closed = connection->closeFuture();
  // Started only after the close future exists, so a connection that drops at once still completes
  // it.
  channel->start([closed] {
    if (auto f = closed.lock()) f->setSuccess();
  });
  logger().info("Connection established successfully: " + channel->describe());
  return connection->handshake();
}

// May be called again, as the destructor does after an explicit shutdown: the group is then empty
// and only the timer steps repeat. The returned future is already complete.
ServiceWireFuturePtr Connector::shutdown() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    if (!shutDown_) logger().info("Shutdown all connections.");
    shutDown_ = true;
    // Taking the group out under the lock lets the closing and joining below run without it, so a
    // connect() made meanwhile is refused at once instead of blocking.
    connections.swap(group_);
  }
  // All closes are requested before the first join, so the connections wind down side by side and
  // not one after another.
  for (auto& c : connections) c->channel()->requestClose();
  for (auto& c : connections) c->channel()->join();
  // Comes after the joins, so the timer still serves the reader threads until they have ended.
  timer_->stop();
  if (ownTimer_) ownTimer_->cancel();
  auto done = std::make_shared<ServiceWireFuture>(nullptr, false);
  done->setSuccess();
  return done;
}

ConnectorFactory::ConnectorFactory(
    std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory)
    : formatFactory_(std::move(formatFactory)) {
  if (!formatFactory_) throw core::IllegalArgumentException(std::string("formatFactory"));
}

ConnectorFactory::ConnectorFactory(
    std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
    std::shared_ptr<const core::IThrowableResolver> resolver)
    : ConnectorFactory(std::make_shared<messages::ServiceWireFormatFactory>(std::move(codecFactory),
                                                                            std::move(resolver))) {}

// Connectors made here share the one format factory but have their own settings, options and
// connection group.
std::shared_ptr<Connector> ConnectorFactory::createConnector(std::shared_ptr<core::Timer> timer,
                                                             internal::Settings settings,
                                                             ConnectorOptions options) const {
  return std::make_shared<Connector>(formatFactory_, std::move(timer), std::move(settings),
                                     options);
}

}  // namespace zarvent::v8::swp
