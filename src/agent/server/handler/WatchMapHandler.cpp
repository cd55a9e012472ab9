/*
 * Waits until the agent is not paused, then takes the watchers of the requested section one by
 * one. Each is held while its files are checked and their states collected, so the JSON shows what
 * that check left.
 */
#include "agent/server/handler/WatchMapHandler.h"

#include <mutex>

#include "agent/server/handler/Agent.h"
#include "base/ThreadSafety.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {

HttpReply WatchMapHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  // The wait above is outside this block, so an exception from it reaches the caller instead of
  // becoming a 500 reply.
  try {
    SectionPtr section = Section::find(parameters()->getText("section"));
    json::Object map;
    for (const FileWatcherPtr& watcher : server.getWatchers(section)) {
      base::Hold hold(*watcher);
      watcher->checkFiles();
      json::Array states;
      for (const FileStatePtr& state : watcher->getStates()) states.push_back(state->toJson());
      const SectionPtr& own = watcher->getSection();
      // A watcher without a section is listed under the empty name.
      map.set(own ? own->getName() : std::string(), std::move(states));
    }
    return HttpReply::text(200, "text/plain", json::toPretty(json::Value(std::move(map))));
  } catch (const std::exception& e) {
    return HttpReply::text(500, "text/plain", e.what());
  }
}

}  // namespace zarvent::agent::server::handler
