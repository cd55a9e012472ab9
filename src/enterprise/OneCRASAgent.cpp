#include "enterprise/OneCRASAgent.h"

#include "v8/core/CoreExceptions.h"
#include "v8/ras/internal/admin/RecordTables.h"

namespace zarvent::enterprise {

namespace {

constexpr const char* kNotEstablished = "The connection is not established.";

}  // namespace

using v8::ras::internal::admin::ClusterInfo;
using v8::ras::internal::admin::InfoBaseInfoShort;
using v8::ras::internal::admin::Record;

OneCRASAgent::OneCRASAgent(std::shared_ptr<IAgentAdminConnectorFactory> factory)
    : factory_(std::move(factory)) {}

void OneCRASAgent::assertConnectionIsNotNull() const {
  if (!connection_) throw v8::core::IllegalStateException(std::string(kNotEstablished));
}

void OneCRASAgent::connect(const std::string& address, int32_t port, int64_t timeout) {
  if (connection_) {
    throw v8::core::IllegalStateException(std::string("The connection is already established."));
  }
  connector_ = factory_->createConnector(timeout);
  try {
    connection_ = connector_->connect(address, port);
  } catch (...) {
    // The attempt's timer, threads and sockets end here: nothing else could reach them.
    std::shared_ptr<IAgentAdminConnector> failed = std::move(connector_);
    connector_.reset();
    try {
      failed->shutdown();
    } catch (...) {
    }
    throw;
  }
}

std::optional<OneCCluster> OneCRASAgent::getCluster(const std::optional<std::string>& name) {
  assertConnectionIsNotNull();
  auto clusters = connection_->getClusters();
  if (!name) return std::nullopt;
  for (const Record& cluster : *clusters) {
    std::optional<std::string> clusterName = ClusterInfo::getName(cluster);
    if (clusterName && *clusterName == *name) {
      return OneCCluster(ClusterInfo::getClusterId(cluster), clusterName, *this);
    }
  }
  return std::nullopt;
}

void OneCRASAgent::disconnect() {
  assertConnectionIsNotNull();
  std::shared_ptr<IAgentAdminConnector> connector = std::move(connector_);
  connector_.reset();
  connection_.reset();
  if (connector) connector->shutdown();
}

OneCCluster::OneCCluster(v8::core::UUID uuid, std::optional<std::string> name, OneCRASAgent& agent)
    : uuid_(uuid),
      name_(std::move(name)),
      agent_(&agent),
      administrators_{OneCCredentials()},
      connection_(agent.getConnection()) {}

void OneCCluster::assertConnectionIsNotNull() const {
  if (!connection_) throw v8::core::IllegalStateException(std::string(kNotEstablished));
}

void OneCCluster::authenticate() {
  assertConnectionIsNotNull();
  std::exception_ptr last;
  for (const OneCCredentials& credential : administrators_) {
    try {
      connection_->authenticate(uuid_, credential.getLogin(), credential.getPassword());
      return;
    } catch (...) {
      last = std::current_exception();
    }
  }
  if (last) std::rethrow_exception(last);
}

std::optional<OneCInfoBase> OneCCluster::getInfoBase(const std::optional<std::string>& name) {
  assertConnectionIsNotNull();
  auto bases = connection_->getInfoBasesShort(uuid_);
  if (!name) return std::nullopt;
  for (const Record& base : *bases) {
    std::optional<std::string> baseName = InfoBaseInfoShort::getName(base);
    if (baseName && *baseName == *name) {
      return OneCInfoBase(InfoBaseInfoShort::getInfoBaseId(base), baseName, *this);
    }
  }
  return std::nullopt;
}

v8::ras::internal::admin::RecordList OneCCluster::getInfoBaseSessions(
    const OneCInfoBase& infoBase) {
  assertConnectionIsNotNull();
  return connection_->getInfoBaseSessions(uuid_, infoBase.getUuid());
}

OneCInfoBase::OneCInfoBase(v8::core::UUID uuid, std::optional<std::string> name,
                           const OneCCluster& cluster)
    : uuid_(uuid), name_(std::move(name)), connection_(cluster.getRASAgent().getConnection()) {}

}  // namespace zarvent::enterprise
