/*
 * Replies 200 with the server's version as plain text, once the base responder's own get() has
 * run.
 */
#include "agent/server/handler/VersionHandler.h"

#include "agent/server/Server.h"

namespace zarvent::agent::server::handler {

HttpReply VersionHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  return HttpReply::text(200, "text/plain", Server::version());
}

}  // namespace zarvent::agent::server::handler
