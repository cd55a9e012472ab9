// Route "/config": without a "config" parameter shows the running configuration as indented
// JSON, administrator passwords masked; with one, installs that configuration (validated and
// its watchers built before the file is written and the running ones replaced) and answers
// "OK". A refused configuration gets the 500 JSON status reply and changes nothing.
#pragma once

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server::handler {

class ConfigHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;
};

}  // namespace zarvent::agent::server::handler
