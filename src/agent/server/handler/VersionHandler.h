// Route "/version": the agent's version, "2.7.19".
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class VersionHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }
};

}  // namespace zarvent::agent::server::handler
