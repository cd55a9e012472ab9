// Binds the administration client to the service wire. V8Integration makes the service-wire
// connector factory (binary codec, V8 error names first in every connection's resolver chain);
// V8ConnectionFactory owns one connector built from a settings map holding exactly the 64-bit
// "nipple.swp.protocol.connect.timeout", makes V8 connections that share it, and shuts it down
// at the end. The caller's timer must outlive the factory.
#pragma once

#include <cstdint>
#include <memory>

#include "v8/core/Timer.h"
#include "v8/ras/swp/SwpApi.h"
#include "v8/ras/swp/V8Connection.h"

namespace zarvent::v8::ras::swp {

class V8ConnectionFactory {
 public:
  V8ConnectionFactory(const ConnectorFactory& connectorFactory, std::shared_ptr<core::Timer> timer,
                      int64_t timeout);

  // A new connection, not started.
  std::shared_ptr<V8Connection> createConnection();
  // Closes every connection of the connector and ends its threads; a failed close becomes a
  // V8Exception made from it.
  void shutdown();

 private:
  std::shared_ptr<IServiceWireConnector> connector_;
};

class V8Integration {
 public:
  V8Integration();
  std::unique_ptr<V8ConnectionFactory> createConnectionFactory(std::shared_ptr<core::Timer> timer,
                                                               int64_t timeout);

 private:
  std::shared_ptr<ConnectorFactory> connectorFactory_;
};

}  // namespace zarvent::v8::ras::swp
