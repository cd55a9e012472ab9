// Serves every request whose path matches no route: its access-log line, then 404 "Not Found"
// for every method.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class NotFoundHandler : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override;
  HttpReply put(const RouteResource& route, const RequestPtr& request) override;
  HttpReply del(const RouteResource& route, const RequestPtr& request) override;
  HttpReply other(const std::string& method, const RouteResource& route,
                  const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
