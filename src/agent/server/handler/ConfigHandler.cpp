#include "agent/server/handler/ConfigHandler.h"

#include <memory>
#include <string>

#include "agent/server/WatcherRegistry.h"
#include "agent/server/config/ConfigurationManager.h"
#include "agent/server/handler/Agent.h"
#include "agent/server/handler/PasswordMask.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {

using config::Configuration;
using config::ConfigurationException;
using config::ConfigurationManager;

HttpReply ConfigHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  try {
    std::shared_ptr<ConfigurationManager> manager = server.getConfigManager();
    std::shared_ptr<const Configuration> current = manager ? manager->getConfig() : nullptr;
    std::optional<std::string> text = parameters()->getText("config");
    if (!text || text->empty()) {
      if (!current) throw ConfigurationException("No configuration is loaded");
      json::Value shown = ConfigurationManager::toJson(*current);
      PasswordMask::mask(shown);
      return HttpReply::text(200, "text/plain", json::toPretty(shown));
    }
    std::shared_ptr<Configuration> received =
        PasswordMask::restore(json::parseDocument(*text, json::ReadMode::STRICT), current.get());
    server.installConfiguration(*received);
    return HttpReply::text(200, "text/plain", "OK");
  } catch (const MaskedPasswordError& e) {
    setStatus(400);
    setMessage(e.what());
    return statusJson();
  } catch (const WatcherBusyError& e) {
    setStatus(503);
    setMessage(e.what());
    return statusJson();
  } catch (const std::exception& e) {
    setStatus(500);
    setMessage(e.what());
    return statusJson();
  }
}

}  // namespace zarvent::agent::server::handler
