// The production connector: one general timer thread and one connection factory (service-wire
// connector) per connector, connections keyed by their proxy. shutdown() stops them all, shuts
// the factory down (ending the networking threads) and cancels the timer, whatever failed
// before. A connect that fails stops what it started and shuts everything down before the same
// failure passes out, so a failed attempt leaves no thread or socket behind.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "v8/core/Timer.h"
#include "v8/ras/admin/client/IAgentAdminConnector.h"
#include "v8/ras/swp/V8ConnectionFactory.h"

namespace zarvent::v8::ras::admin::client {

class AgentAdminConnector : public IAgentAdminConnector {
 public:
  explicit AgentAdminConnector(int64_t timeout);
  ~AgentAdminConnector() override;

  std::shared_ptr<IAgentAdminConnection> connect(const std::string& address, int32_t port) override;
  void shutdown() override;

 private:
  std::shared_ptr<core::Timer> timer_;
  std::unique_ptr<ras::swp::V8ConnectionFactory> connectionFactory_;
  std::mutex lock_;
  std::map<IAgentAdminConnection*, std::pair<std::shared_ptr<IAgentAdminConnection>,
                                             std::shared_ptr<ras::swp::V8Connection>>>
      connections_;
  bool shutDown_ = false;
};

class AgentAdminConnectorFactory : public IAgentAdminConnectorFactory {
 public:
  std::shared_ptr<IAgentAdminConnector> createConnector(int64_t timeout) override {
    return std::make_shared<AgentAdminConnector>(timeout);
  }
};

}  // namespace zarvent::v8::ras::admin::client
