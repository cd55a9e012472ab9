// Route "/": the usage text of the HTTP API.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class RootHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

  static const char* const kUsage;
};

}  // namespace zarvent::agent::server::handler
