// Route "/continue": opens the pause gate; on an open gate it changes nothing.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class ContinueServerHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
