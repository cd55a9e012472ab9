// A route handler for tests of the HTTP server in process: GET and POST answer with whatever
// the test's function makes of the request.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "agent/server/HttpServer.h"
#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::testing {

class FunctionHandler : public agent::server::handler::DefaultResponder {
 public:
  using RouteResource = agent::server::handler::RouteResource;
  using RequestPtr = agent::server::handler::RequestPtr;
  using HttpReply = agent::server::handler::HttpReply;
  using Function = std::function<HttpReply(const RouteResource&, const RequestPtr&)>;

  explicit FunctionHandler(Function f)
      : DefaultResponder(agent::server::logging::Logger()), f_(std::move(f)) {}
  HttpReply get(const RouteResource& route, const RequestPtr& request) override {
    return f_(route, request);
  }
  HttpReply post(const RouteResource& route, const RequestPtr& request) override {
    return f_(route, request);
  }

 private:
  Function f_;
};

inline agent::server::HttpServer::HandlerFactory answer(FunctionHandler::Function f) {
  return [f] { return std::make_shared<FunctionHandler>(f); };
}

// For a function that needs only the request.
inline agent::server::HttpServer::HandlerFactory answer(
    std::function<FunctionHandler::HttpReply(const FunctionHandler::RequestPtr&)> f) {
  return answer([f](const FunctionHandler::RouteResource&,
                    const FunctionHandler::RequestPtr& request) { return f(request); });
}

}  // namespace zarvent::testing
