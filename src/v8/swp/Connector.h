// The client side's entry to the service wire. A ConnectorFactory makes Connectors; a Connector
// opens Connections to 1C servers and shuts them all down; a Connection carries the handshake,
// endpoint opens and endpoint requests over one TCP connection with its fixed handler chain.
//
// Every wait has a deadline on the connector's timer (ConnectorOptions): when one passes, the
// future fails with ServiceWireConnectionException made from a core::TimeoutException, and then
// the connection is closed, so a late reply can never complete a later request. The deadlines
// are a connector option, not a setting, so nothing new goes to the server in CONNECT.
//
// Threads: one reader thread per connection, and the timer's thread (the caller's timer, or one
// the connector makes when given none). shutdown() closes every connection, joins every reader
// thread and stops the connector's timer tasks (and its own timer). The connector must outlive
// nothing the caller holds: connections and futures stay valid, they only fail once closed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "v8/core/Timer.h"
#include "v8/swp/IServiceWireConnection.h"
#include "v8/swp/compression/CompressionSupport.h"
#include "v8/swp/internal/ProtocolUtils.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp {

namespace internal {
class SocketChannel;
class TimerAdapter;
class ClientProtocolHandler;
class ClientEndpointHandler;
}  // namespace internal

struct ConnectorOptions {
  std::chrono::milliseconds handshakeDeadline{10000};
  std::chrono::milliseconds openDeadline{10000};
  std::chrono::milliseconds requestDeadline{30000};
};

class Connection : public IServiceWireConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<internal::SocketChannel> channel,
             std::shared_ptr<internal::TimerAdapter> timer, ConnectorOptions options);
  ~Connection() override;

  ServiceWireFuturePtr handshake() override;
  std::shared_ptr<codec::IServiceWireCodec> createCodec() override;
  ServiceWireFuturePtr openEndpoint(
      const ServiceId& serviceId, const std::optional<codec::ParameterMap>& parameters,
      std::shared_ptr<endpoints::IServiceWireEndpointFormatFactory> formatFactory) override;
  std::shared_ptr<endpoints::ServiceWireEndpointFuture> sendMessage(
      endpoints::EndpointPtr endpoint, endpoints::EndpointMessagePtr message) override;
  ServiceWireFuturePtr close() override;
  bool isConnected() const override;

  // Completes once the channel has closed; made by the connector before the reader starts.
  const ServiceWireFuturePtr& closeFuture() const { return closeFuture_; }
  const std::shared_ptr<internal::SocketChannel>& channel() const { return channel_; }

 private:
  friend class Connector;
  void initCloseFuture();
  void armDeadline(const ServiceWireFuturePtr& future, std::chrono::milliseconds after,
                   const std::string& what);
  internal::ClientProtocolHandler& protocol();
  internal::ClientEndpointHandler& endpoint();

  std::shared_ptr<internal::SocketChannel> channel_;
  std::shared_ptr<internal::TimerAdapter> timer_;
  ConnectorOptions options_;
  ServiceWireFuturePtr closeFuture_;
};

class Connector : public IServiceWireConnector {
 public:
  // `timer` may be null: the connector then makes and stops a timer of its own.
  Connector(std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory,
            std::shared_ptr<core::Timer> timer, internal::Settings settings,
            ConnectorOptions options = {});
  ~Connector() override;

  ServiceWireFuturePtr connect(const std::string& host, uint16_t port) override;
  ServiceWireFuturePtr shutdown() override;

  std::chrono::milliseconds getConnectTimeout() const { return connectTimeout_; }
  const codec::ParameterMap& getConnectionParameters() const { return *connectionParameters_; }

 private:
  std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory_;
  std::shared_ptr<core::Timer> ownTimer_;
  std::shared_ptr<internal::TimerAdapter> timer_;
  internal::Settings settings_;
  ConnectorOptions options_;
  std::chrono::milliseconds connectTimeout_{2000};
  std::shared_ptr<const codec::ParameterMap> connectionParameters_;
  std::shared_ptr<const compression::ICompressionSupportFactory> compression_;
  std::mutex mutex_;  // guards the group
  std::vector<std::shared_ptr<Connection>> group_;
  bool shutDown_ = false;
};

class ConnectorFactory {
 public:
  // A null format factory is IllegalArgumentException "formatFactory".
  explicit ConnectorFactory(
      std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory);
  // The usual form: the codec factory and the caller's resolver (may be null), asked first for
  // remote errors in endpoint failures.
  ConnectorFactory(std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
                   std::shared_ptr<const core::IThrowableResolver> resolver);

  // Reads the settings once: the TCP connect time-out from the prefixed "connect.timeout" only
  // when its value is text (2000 ms otherwise; a malformed number is NumberFormatException),
  // and every prefixed value with a wire type as a CONNECT parameter.
  std::shared_ptr<Connector> createConnector(std::shared_ptr<core::Timer> timer,
                                             internal::Settings settings,
                                             ConnectorOptions options = {}) const;

 private:
  std::shared_ptr<const messages::ServiceWireFormatFactory> formatFactory_;
};

}  // namespace zarvent::v8::swp
