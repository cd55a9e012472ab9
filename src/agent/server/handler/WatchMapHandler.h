// Route "/watchmap": runs one change-detection cycle of the named section's watcher (or of
// every watcher) and shows the watched files' states by section name, as indented JSON. Saves
// no state and reads no record.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class WatchMapHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
