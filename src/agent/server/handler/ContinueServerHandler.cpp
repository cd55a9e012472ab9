#include "agent/server/handler/ContinueServerHandler.h"

#include "agent/server/handler/Agent.h"

namespace zarvent::agent::server::handler {

HttpReply ContinueServerHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  try {
    server.continueServer();
  } catch (const std::exception&) {
    setStatus(500);
    return statusJson();
  }
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
