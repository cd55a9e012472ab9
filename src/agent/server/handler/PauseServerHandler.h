// Route "/pause": closes the pause gate, waiting while another pause holds it.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class PauseServerHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
