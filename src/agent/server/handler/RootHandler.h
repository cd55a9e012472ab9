// Route "/": the usage text of the HTTP API.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class RootHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }

  static const char* const kUsage;
};

}  // namespace zarvent::agent::server::handler
