#include "agent/server/handler/PingHandler.h"

namespace zarvent::agent::server::handler {

HttpReply PingHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
