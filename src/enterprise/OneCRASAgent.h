// The agent's small object model of one RAS server: OneCRASAgent holds at most one
// administration connection; OneCCluster is a cluster found by name with the credentials to
// authenticate with; OneCInfoBase is an information base found by name. No caching: every
// look-up asks the server again. Used from one thread at a time; handles keep the connection of
// the moment they were made, so they must not outlive the agent's connector being shut down in
// a way that matters: their calls then fail as calls on a stopped connection fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enterprise/OneCCredentials.h"
#include "v8/ras/admin/client/IAgentAdminConnector.h"

namespace zarvent::enterprise {

using v8::ras::admin::IAgentAdminConnection;
using v8::ras::admin::client::IAgentAdminConnector;
using v8::ras::admin::client::IAgentAdminConnectorFactory;

class OneCCluster;
class OneCInfoBase;

class OneCRASAgent {
 public:
  explicit OneCRASAgent(std::shared_ptr<IAgentAdminConnectorFactory> factory);
  OneCRASAgent(const OneCRASAgent&) = delete;
  OneCRASAgent& operator=(const OneCRASAgent&) = delete;

  // Fails with IllegalStateException "The connection is already established." when connected.
  // A failing attempt shuts its connector down before the failure passes out.
  void connect(const std::string& address, int32_t port, int64_t timeout);
  bool isConnected() const { return connection_ != nullptr; }
  const std::shared_ptr<IAgentAdminConnection>& getConnection() const { return connection_; }
  // The first cluster whose name equals `name` exactly, or nothing.
  std::optional<OneCCluster> getCluster(const std::optional<std::string>& name);
  // Shuts the connector down; fails "The connection is not established." when not connected.
  void disconnect();

 private:
  void assertConnectionIsNotNull() const;

  std::shared_ptr<IAgentAdminConnectorFactory> factory_;
  std::shared_ptr<IAgentAdminConnector> connector_;
  std::shared_ptr<IAgentAdminConnection> connection_;
};

class OneCCluster {
 public:
  OneCCluster(v8::core::UUID uuid, std::optional<std::string> name, OneCRASAgent& agent);

  const std::optional<std::string>& getName() const { return name_; }
  const v8::core::UUID& getUuid() const { return uuid_; }
  OneCRASAgent& getRASAgent() const { return *agent_; }
  // Replaces the credentials tried by authenticate(), in the given order.
  void setAdministrators(std::vector<OneCCredentials> administrators) {
    administrators_ = std::move(administrators);
  }
  const std::vector<OneCCredentials>& getAdministrators() const { return administrators_; }

  // Tries each credential until one is accepted; fails with the last refusal. An empty set
  // returns without sending anything.
  void authenticate();
  std::optional<OneCInfoBase> getInfoBase(const std::optional<std::string>& name);
  // SessionInfo records of the base, in the server's order.
  v8::ras::internal::admin::RecordList getInfoBaseSessions(const OneCInfoBase& infoBase);

 private:
  void assertConnectionIsNotNull() const;

  v8::core::UUID uuid_;
  std::optional<std::string> name_;
  OneCRASAgent* agent_;
  std::vector<OneCCredentials> administrators_;
  std::shared_ptr<IAgentAdminConnection> connection_;
};

class OneCInfoBase {
 public:
  OneCInfoBase(v8::core::UUID uuid, std::optional<std::string> name, const OneCCluster& cluster);

  const v8::core::UUID& getUuid() const { return uuid_; }
  const std::optional<std::string>& getName() const { return name_; }

 private:
  v8::core::UUID uuid_;
  std::optional<std::string> name_;
  std::shared_ptr<IAgentAdminConnection> connection_;
};

}  // namespace zarvent::enterprise
