#include "agent/server/handler/PauseServerHandler.h"

#include "agent/server/handler/Agent.h"

namespace zarvent::agent::server::handler {

HttpReply PauseServerHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  try {
    // A client that left ends the wait for the gate: the agent is never left paused by a pause
    // nobody waits for any more.
    if (!server.pauseServer([&request] { return request->clientLeft(); })) {
      server.logger("com.zarvent.agent.server.handler.PauseServerHandler")
          .info("a waiting /pause gave up: its client left");
      setStatus(409);
      setMessage("the pause was not taken: the client left");
      return statusJson();
    }
  } catch (const std::exception&) {
    setStatus(500);
    return statusJson();
  }
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
