#include "agent/server/handler/DefaultResponder.h"

#include <stdexcept>

#include "agent/server/handler/Agent.h"
#include "base/Ascii.h"
#include "json/Reader.h"

namespace zarvent::agent::server::handler {

Agent& RouteResource::initServer() const {
  if (server == nullptr) throw std::logic_error("route " + path + " has no Server parameter");
  return *server;
}

DefaultResponder::DefaultResponder(logging::Logger accessLogger)
    : access_(std::move(accessLogger)) {}

HttpReply DefaultResponder::get(const RouteResource&, const RequestPtr& request) {
  return respond(request);
}
HttpReply DefaultResponder::post(const RouteResource&, const RequestPtr& request) {
  return respond(request);
}
HttpReply DefaultResponder::put(const RouteResource&, const RequestPtr& request) {
  return respond(request);
}
HttpReply DefaultResponder::del(const RouteResource&, const RequestPtr& request) {
  return respond(request);
}
HttpReply DefaultResponder::other(const std::string&, const RouteResource&,
                                  const RequestPtr& request) {
  return respond(request);
}

HttpReply DefaultResponder::respond(const RequestPtr& request) {
  std::shared_ptr<RequestParameters> parameters;
  {
    std::lock_guard lock(lock_);
    if (!parameters_) parameters_ = std::make_shared<RequestParameters>(request);
    parameters = parameters_;
  }
  logInfo(*parameters);
  return statusJson();
}

std::shared_ptr<RequestParameters> DefaultResponder::parameters() const {
  std::lock_guard lock(lock_);
  return parameters_;
}

void DefaultResponder::logInfo(const RequestParameters& parameters) {
  std::string section;
  try {
    section = parameters.getText("section", std::string()).value_or(std::string());
  } catch (const json::ParseError&) {
  } catch (const RequestBodyError&) {
  }
  const HttpRequest& request = parameters.request();
  std::string line = base::toUpperAscii(request.method);
  line += ' ';
  line += request.path.empty() ? "/" : request.path;
  if (!section.empty()) {
    line += "?section=";
    line += section;
  }
  access_.info(line);
}

HttpReply DefaultResponder::statusJson() const {
  try {
    return HttpReply::text(status_, "application/json",
                           statusJsonBody(status_, message_.value_or(std::string())));
  } catch (...) {
    return HttpReply::text(
        status_, "application/json",
        "{ \"status\":\"" + std::to_string(status_) + "\", \"message\":\"statusJson() error\" }");
  }
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace zarvent::agent::server::handler
