// What callers hold of the service wire: the connector that opens connections and the
// connection that carries endpoints. Every operation returns a future at once (connect blocks
// only for the TCP attempt).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "v8/swp/ServiceId.h"
#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/codec/IServiceWireCodec.h"
#include "v8/swp/codec/TypedValue.h"
#include "v8/swp/endpoints/ServiceWireEndpoint.h"

namespace zarvent::v8::swp {

class IServiceWireConnection {
 public:
  virtual ~IServiceWireConnection() = default;
  // The connect handshake; a second call returns the same future.
  virtual ServiceWireFuturePtr handshake() = 0;
  // A new codec of the connection's codec version.
  virtual std::shared_ptr<codec::IServiceWireCodec> createCodec() = 0;
  // Opens `serviceId`; the result is the endpoints::EndpointPtr. A null factory is
  // IllegalArgumentException "formatFactory".
  virtual ServiceWireFuturePtr openEndpoint(
      const ServiceId& serviceId, const std::optional<codec::ParameterMap>& parameters,
      std::shared_ptr<endpoints::IServiceWireEndpointFormatFactory> formatFactory) = 0;
  virtual std::shared_ptr<endpoints::ServiceWireEndpointFuture> sendMessage(
      endpoints::EndpointPtr endpoint, endpoints::EndpointMessagePtr message) = 0;
  // Closes the socket (no DISCONNECT is sent); the future completes when it has closed.
  virtual ServiceWireFuturePtr close() = 0;
  virtual bool isConnected() const = 0;
};

class IServiceWireConnector {
 public:
  virtual ~IServiceWireConnector() = default;
  // Blocks until the TCP attempt has ended; returns the handshake future (its connection is the
  // new connection) or an already-failed future without connection.
  virtual ServiceWireFuturePtr connect(const std::string& host, uint16_t port) = 0;
  // Closes every connection, stops the timer adapter and joins every thread it started.
  virtual ServiceWireFuturePtr shutdown() = 0;
};

}  // namespace zarvent::v8::swp
