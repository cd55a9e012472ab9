#include "agent/server/handler/OneCSessionsInfoHandler.h"

#include <mutex>
#include <stdexcept>

#include "agent/server/config/ConfigurationManager.h"
#include "agent/server/handler/Agent.h"
#include "enterprise/OneCRASAgent.h"
#include "enterprise/OneCSessionsInfo.h"
#include "json/Writer.h"
#include "v8/ras/admin/client/AgentAdminConnectorFactory.h"
#include "v8/ras/internal/admin/RecordTables.h"
#include "v8/ras/internal/admin/RecordWriters.h"

namespace zarvent::agent::server::handler {

namespace {

using enterprise::OneCClusterInfo;
using enterprise::OneCInfoBaseInfo;
using enterprise::OneCRASAgent;
using enterprise::OneCServerInfo;
using v8::ras::admin::client::IAgentAdminConnectorFactory;

std::mutex& factoryLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<IAgentAdminConnectorFactory>& testFactory() {
  static std::shared_ptr<IAgentAdminConnectorFactory> factory;
  return factory;
}

std::shared_ptr<IAgentAdminConnectorFactory> connectorFactory() {
  std::lock_guard hold(factoryLock());
  if (testFactory()) return testFactory();
  return std::make_shared<v8::ras::admin::client::AgentAdminConnectorFactory>();
}

// A failure of the walk whose message is the reply's body.
class WalkFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string text(const std::optional<std::string>& t) { return t.value_or("null"); }

// Disconnects on the way out of a failed walk; a failure of that disconnect is dropped.
struct DisconnectGuard {
  OneCRASAgent& agent;
  ~DisconnectGuard() {
    if (agent.isConnected()) {
      try {
        agent.disconnect();
      } catch (...) {
      }
    }
  }
};

}  // namespace

void OneCSessionsInfoHandler::setConnectorFactoryForTesting(
    std::shared_ptr<IAgentAdminConnectorFactory> factory) {
  std::lock_guard hold(factoryLock());
  testFactory() = std::move(factory);
}

std::optional<std::vector<std::string>> OneCSessionsInfoHandler::propertyList(
    const std::optional<std::string>& props) {
  if (!props || props->empty()) return std::nullopt;
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : *props) {
    if (c == ',' || c == ';' || c == ':' || c == '-') {
      pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(std::move(piece));
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

json::Object OneCSessionsInfoHandler::toMap(
    const v8::ras::internal::admin::Record& session,
    const std::optional<std::vector<std::string>>& properties) {
  json::Object whole = v8::ras::internal::admin::toJson(session);
  if (!properties || properties->empty()) return whole;
  json::Object picked;
  for (const std::string& name : *properties) {
    const json::Value* value = whole.find(name);
    picked.set(name, value ? *value : json::Value());
  }
  return picked;
}

HttpReply OneCSessionsInfoHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  std::shared_ptr<const config::Configuration> configuration =
      server.getConfigManager()->getConfig();
  OneCRASAgent agent(connectorFactory());
  try {
    DisconnectGuard guard{agent};
    const RequestParameters& parameters = *this->parameters();
    const std::optional<std::string> spid = parameters.getText("spid");
    const std::optional<std::string> infoBase = parameters.getText("infoBase");
    const std::optional<std::string> cluster = parameters.getText("cluster");
    const std::optional<std::string> serverId = parameters.getText("server");
    const auto properties = propertyList(parameters.getText("props"));

    if (!configuration || !configuration->getOneCServers()) throw WalkFailure("");
    bool serverFound = false, clusterFound = false, baseFound = false;
    json::Array result;
    for (const auto& entry : *configuration->getOneCServers()) {
      if (!entry) continue;
      if (serverId && *serverId != entry->getId()) continue;
      if (!entry->getClusters()) continue;
      const auto& rasAddress = entry->getRasAddress();
      if (!rasAddress || rasAddress->empty() || entry->getRasPort() == 0) continue;
      const std::string where = text(entry->getAddress()) + ":" + std::to_string(entry->getPort());
      bool connected = false;
      std::vector<OneCClusterInfo> clusterInfos;
      for (const auto& clusterConfig : *entry->getClusters()) {
        if (!clusterConfig) throw WalkFailure("");
        if (cluster && clusterConfig->getId() != cluster) continue;
        std::vector<OneCInfoBaseInfo> baseInfos;
        if (clusterConfig->getInfoBases()) {
          for (const auto& baseConfig : *clusterConfig->getInfoBases()) {
            if (!baseConfig) throw WalkFailure("");
            if (infoBase && baseConfig->getId() != infoBase) continue;
            if (!connected) {
              agent.connect(*rasAddress, entry->getRasPort(), 1000);
              if (!agent.isConnected()) {
                throw WalkFailure("Не удалось установить соединение с RAS-сервером " + *rasAddress +
                                  ":" + std::to_string(entry->getRasPort()));
              }
              connected = true;
            }
            OneCInfoBaseInfo baseInfo(*baseConfig);
            auto handle = agent.getCluster(clusterConfig->getName());
            if (!handle) {
              throw WalkFailure("Не найден кластер " + text(clusterConfig->getName()) +
                                " сервера " + where);
            }
            handle->setAdministrators(clusterConfig->getAdministrators());
            try {
              handle->authenticate();
              auto base = handle->getInfoBase(baseConfig->getName());
              if (!base) {
                throw WalkFailure("Не найдена информационная база " + text(baseConfig->getName()) +
                                  " в кластере " + text(handle->getName()) + " сервера " + where);
              }
              auto sessions = handle->getInfoBaseSessions(*base);
              std::vector<json::Object> maps;
              for (const auto& session : *sessions) {
                if (spid) {
                  auto dbProcInfo = v8::ras::internal::admin::SessionInfo::getDbProcInfo(session);
                  if (!dbProcInfo || *dbProcInfo != *spid) continue;
                }
                maps.push_back(toMap(session, properties));
              }
              baseInfo.setSessions(std::move(maps));
            } catch (...) {
              baseInfo.setException(std::current_exception());
            }
            if ((baseInfo.getSessions() && !baseInfo.getSessions()->empty()) ||
                baseInfo.getException()) {
              baseInfos.push_back(std::move(baseInfo));
            }
            baseFound = true;
          }
        }
        if (!baseInfos.empty()) {
          OneCClusterInfo clusterInfo(*clusterConfig);
          clusterInfo.setInfoBases(std::move(baseInfos));
          clusterInfos.push_back(std::move(clusterInfo));
        }
        clusterFound = true;
      }
      if (!clusterInfos.empty()) {
        OneCServerInfo serverInfo(*entry);
        serverInfo.setClusters(std::move(clusterInfos));
        result.emplace_back(serverInfo.toJson());
      }
      if (agent.isConnected()) agent.disconnect();
      serverFound = true;
    }
    if (serverId && !serverFound) throw WalkFailure("Не найден сервер " + *serverId);
    if (cluster && !clusterFound) throw WalkFailure("Не найден кластер " + *cluster);
    if (infoBase && !baseFound) throw WalkFailure("Не найдена информационная база " + *infoBase);
    return HttpReply::text(200, "text/plain", json::toCompact(json::Value(std::move(result))));
  } catch (...) {
    return HttpReply::text(500, "text/plain",
                           enterprise::failureReplyText(std::current_exception()));
  }
}

}  // namespace zarvent::agent::server::handler
