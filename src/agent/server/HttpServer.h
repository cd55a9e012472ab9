// The agent's embedded HTTP/1.1 server: listens on all interfaces, serves each connection on a
// thread of its own with a 5,000 ms socket read time-out, and hands every request to one
// dispatcher that applies the route table (one leading and one trailing "/" dropped, exact
// case-sensitive match, first route in table order wins, else the not-found handler). Replies
// are compressed with gzip when the request's Accept-Encoding contains "gzip".
// The HttpServer must outlive every connection thread: stop() ends all but those still inside a
// handler (a request parked at the pause gate), which the process exit ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server {

class HttpServer {
 public:
  using HandlerFactory = std::function<std::shared_ptr<handler::DefaultResponder>()>;

  explicit HttpServer(int port, std::chrono::milliseconds readTimeout = std::chrono::seconds(5));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Adds a route after the ones already there; `server` is the handler's init parameter 0
  // (nullptr for routes that get none).
  void addRoute(std::string path, HandlerFactory factory, Server* server);
  void setNotFound(HandlerFactory factory);

  // Binds the port and starts the listening thread; throws std::runtime_error when the port
  // cannot be bound. Routes must be in place before.
  void start();
  // Started, listening socket open and listening thread running.
  bool isAlive() const;
  // Closes the listening socket and every open connection and waits for the listening thread.
  void stop();
  // Waits until the listening thread has ended (after stop()).
  void awaitTermination();

  int port() const { return port_; }

  // The route that serves `path`, applying the route rules; nullptr for none. Public for tests.
  const handler::RouteResource* findRoute(const std::string& path) const;

 private:
  class Impl;
  friend class Impl;
  const HandlerFactory& routeFactory(const handler::RouteResource& route) const;

  const int port_;
  std::vector<std::pair<handler::RouteResource, HandlerFactory>> routes_;
  HandlerFactory notFound_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvent::agent::server
