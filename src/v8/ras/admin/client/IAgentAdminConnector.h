// Opens administration connections to RAS servers and releases them all at the end. A
// connector owns its timer, worker threads and connections; it is not used after shutdown().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "v8/ras/admin/IAgentAdminConnection.h"

namespace zarvent::v8::ras::admin::client {

class IAgentAdminConnector {
 public:
  virtual ~IAgentAdminConnector() = default;
  // Fails with AgentAdminConnectionException for any V8Exception.
  virtual std::shared_ptr<IAgentAdminConnection> connect(const std::string& address,
                                                         int32_t port) = 0;
  // Stops every connection, ends the threads; logs V8Exceptions instead of raising them.
  virtual void shutdown() = 0;
};

class IAgentAdminConnectorFactory {
 public:
  virtual ~IAgentAdminConnectorFactory() = default;
  virtual std::shared_ptr<IAgentAdminConnector> createConnector(int64_t timeout) = 0;
};

}  // namespace zarvent::v8::ras::admin::client
