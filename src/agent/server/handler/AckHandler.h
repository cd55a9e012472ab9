// Route "/ack": the acknowledgement of the last batch read. For the named section's watcher, or
// every watcher when none is named, each file's pending position becomes its committed one and
// the states are saved. Answers "OK" (also for a section that has no watcher).
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class AckHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
