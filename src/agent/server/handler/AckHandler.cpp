#include "agent/server/handler/AckHandler.h"

#include <mutex>

#include "agent/server/handler/Agent.h"
#include "base/ThreadSafety.h"

namespace zarvent::agent::server::handler {

HttpReply AckHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  try {
    SectionPtr section = Section::find(parameters()->getText("section"));
    std::lock_guard object(section ? section->getObjectLock() : server.getObjectLock());
    for (const FileWatcherPtr& watcher : server.getWatchers(section)) {
      base::Hold hold(*watcher);
      try {
        watcher->commitPositions();
      } catch (const std::exception& e) {
        // The store could not be written: nothing of this watcher was committed.
        setStatus(500);
        setMessage(e.what());
        return DefaultResponder::get(route, request);
      }
    }
  } catch (const std::exception& e) {
    return HttpReply::text(400, "text/plain", e.what());
  }
  return HttpReply::text(200, "text/plain", "OK");
}

}  // namespace zarvent::agent::server::handler
