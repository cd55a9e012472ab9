// The stop route: answers "OK" at once and stops the agent about a second later.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class StopServerHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }
};

}  // namespace zarvent::agent::server::handler
