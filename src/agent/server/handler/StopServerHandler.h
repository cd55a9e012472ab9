// The stop route: answers "OK" at once and stops the agent about a second later.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class StopServerHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
