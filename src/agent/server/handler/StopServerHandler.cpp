#include "agent/server/handler/StopServerHandler.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "agent/server/handler/Agent.h"

namespace zarvent::agent::server::handler {

HttpReply StopServerHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent* server = route.server;
  // The reply goes out first; the stop runs beside it on a thread of its own. When the process
  // is out of threads, idle connection threads end within a moment and free one.
  constexpr int kTries = 40;
  constexpr std::chrono::milliseconds kRetry{50};
  for (int attempt = 1;; ++attempt) {
    try {
      std::thread([server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (server == nullptr) return;
        try {
          server->stopServer();
        } catch (...) {
        }
      }).detach();
      break;
    } catch (const std::system_error& e) {
      // Without its thread the agent would answer and run on: the stop is refused instead.
      if (attempt == kTries)
        return HttpReply::text(503, "text/plain",
                               std::string("the stop cannot be started: ") + e.what());
      std::this_thread::sleep_for(kRetry);
    }
  }
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
