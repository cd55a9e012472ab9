#include "agent/server/handler/StopServerHandler.h"

#include <chrono>
#include <thread>

#include "agent/server/Server.h"

namespace zarvent::agent::server::handler {

HttpReply StopServerHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Server* server = route.server;
  // The reply goes out first; the stop runs beside it on a thread of its own.
  std::thread([server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (server == nullptr) return;
    try {
      server->stopServer();
    } catch (...) {
    }
  }).detach();
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
