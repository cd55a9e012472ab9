// Route "/ack": the acknowledgement of the last batch read. For the named section's watcher, or
// every watcher when none is named, each file's pending position becomes its committed one and
// the states are saved. Answers "OK" (also for a section that has no watcher).
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class AckHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }
};

}  // namespace zarvent::agent::server::handler
