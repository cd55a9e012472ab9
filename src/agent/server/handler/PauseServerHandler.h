// Route "/pause": closes the pause gate, waiting while another pause holds it.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class PauseServerHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }
};

}  // namespace zarvent::agent::server::handler
