// Route "/sessionsinfo": the sessions of the configured 1C information bases, asked of each
// "1c servers" entry's RAS server (one connection per entry, opened at its first selected base
// and closed after the entry). Optional parameters "server", "cluster", "infoBase" (identifiers
// to select), "spid" (keep sessions whose dbProcInfo equals it) and "props" (session properties
// to keep, split at ",", ";", ":" and "-"). Answers 200 "text/plain" with a compact JSON array
// of server objects; a failure of the walk is a 500 "text/plain" with the failure's message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/handler/DefaultResponder.h"
#include "json/Value.h"
#include "v8/ras/admin/client/IAgentAdminConnector.h"
#include "v8/ras/internal/admin/RecordTable.h"

namespace zarvent::agent::server::handler {

class OneCSessionsInfoHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

  // "props" as a list: absent or empty text gives none; pieces are split at [,;:-], trailing
  // empty pieces dropped, the rest kept as they are.
  static std::optional<std::vector<std::string>> propertyList(
      const std::optional<std::string>& props);
  // The session as its JSON object, cut down to `properties` (each one present, null when the
  // session has no such property) when a non-empty list is given.
  static json::Object toMap(const v8::ras::internal::admin::Record& session,
                            const std::optional<std::vector<std::string>>& properties);

  // The connector factory of every request; tests may put in their own.
  static void setConnectorFactoryForTesting(
      std::shared_ptr<v8::ras::admin::client::IAgentAdminConnectorFactory> factory);
};

}  // namespace zarvent::agent::server::handler
