// The base of every route handler. A new handler object serves one request: every operation
// first makes the request parameters and writes the access-log line ("GET /logrecords" plus
// "?section=<section>" when the request names one), and the base operations answer with the
// JSON status reply, 405 "Method Not Allowed" unless a route set another status. Route handlers
// override get() and post(); put(), del() and other() stay the base's.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/server/handler/Http.h"
#include "agent/server/handler/RequestParameters.h"
#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server::handler {

class Agent;

// The router's record of one route: its path and its init parameter, the agent (absent for
// routes registered without one). The agent outlives every request.
struct RouteResource {
  std::string path;
  Agent* server = nullptr;

  // The init parameter 0; throws std::logic_error for a route registered without one.
  Agent& initServer() const;
};

using RequestPtr = std::shared_ptr<const HttpRequest>;

class DefaultResponder : public std::enable_shared_from_this<DefaultResponder> {
 public:
  // The access logger's name; the log set-up sends it to the access log only.
  static constexpr std::string_view kAccessLoggerName =
      "com.zarvent.agent.server.handler.DefaultResponder";

  explicit DefaultResponder(logging::Logger accessLogger);
  virtual ~DefaultResponder() = default;

  virtual HttpReply get(const RouteResource& route, const RequestPtr& request);
  virtual HttpReply post(const RouteResource& route, const RequestPtr& request);
  virtual HttpReply put(const RouteResource& route, const RequestPtr& request);
  virtual HttpReply del(const RouteResource& route, const RequestPtr& request);
  virtual HttpReply other(const std::string& method, const RouteResource& route,
                          const RequestPtr& request);

  // Writes the request's access-log line.
  void logInfo(const RequestParameters& parameters);
  // {"description":"<code> <reason>","message":"<message>","status":<code>}, application/json.
  HttpReply statusJson() const;

 protected:
  void setStatus(int status) { status_ = status; }
  void setMessage(std::string message) { message_ = std::move(message); }
  // The request parameters made by the base operation (nullptr before it ran).
  std::shared_ptr<RequestParameters> parameters() const;
  const logging::Logger& accessLogger() const { return access_; }

 private:
  HttpReply respond(const RequestPtr& request);

  logging::Logger access_;
  mutable std::mutex lock_;
  std::shared_ptr<RequestParameters> parameters_;
  int status_ = 405;
  std::optional<std::string> message_;
};

// True when every byte is ASCII; other text replies get "; charset=UTF-8".
bool isAscii(std::string_view text);

// The base of the agent's routes, whose POST does what their GET does.
class GetPostResponder : public DefaultResponder {
 public:
  using DefaultResponder::DefaultResponder;
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return get(route, request);
  }
};

}  // namespace zarvent::agent::server::handler
