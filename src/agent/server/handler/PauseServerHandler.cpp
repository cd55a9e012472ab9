#include "agent/server/handler/PauseServerHandler.h"

#include "agent/server/Server.h"

namespace zarvent::agent::server::handler {

HttpReply PauseServerHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Server& server = route.initServer();
  try {
    server.pauseServer();
  } catch (const std::exception&) {
    setStatus(500);
    return DefaultResponder::get(route, request);
  }
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
