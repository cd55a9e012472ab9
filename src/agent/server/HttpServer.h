// The agent's embedded HTTP/1.1 server. It listens on every address (a dual-stack IPv6 socket,
// else IPv4 alone) with the system's full listen backlog. One thread accepts every connection and
// watches it while it waits between requests or sends its request head and body; a connection
// whose request has arrived whole is served on a thread of a pool that grows up to the
// connection cap, so a request parked in a handler (at the pause gate) keeps no other connection
// waiting, and a slow sender holds no thread. Requests are bounded before they are read (head,
// body, their deadlines, idle time-out; see Limits) and refused with a JSON status reply.
// Control routes are served also when every connection and thread is busy, from a small reserve
// of both. The dispatcher applies the route table (one leading and one trailing "/" dropped,
// exact case-sensitive match, first route in table order wins, else the not-found handler).
// Replies are compressed with gzip when the request's Accept-Encoding contains "gzip"; streamed
// replies are chunked (HTTP/1.1) or end with the connection (HTTP/1.0), and while one waits for
// its source it watches its client and closes the source as soon as the client has left.
// The HttpServer must outlive every connection thread: stop() ends all but those still inside a
// handler, which the process exit ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/handler/DefaultResponder.h"

namespace zarvent::agent::server {

class HttpServer {
 public:
  using HandlerFactory = std::function<std::shared_ptr<handler::DefaultResponder>()>;

  // What a client may send and how long it may take.
  struct Limits {
    std::uint64_t maxBody = 16 * 1024 * 1024;        // 413 above
    std::size_t maxRequestLine = 64 * 1024;          // 414 above
    std::size_t maxHeaderLine = 64 * 1024;           // 431 above
    std::size_t maxHeaderFields = 100;               // 431 above
    std::size_t maxHead = 64 * 1024;                 // request line and fields; 431 above
    std::chrono::milliseconds headDeadline{10'000};  // from the head's first byte to its end
    // From the head's end to the body's end, plus a second for every minBodyRate bytes that
    // came; a pause in the body longer than the read time-out ends it too.
    std::chrono::milliseconds bodyDeadline{10'000};
    std::uint64_t minBodyRate = 64 * 1024;
    std::chrono::milliseconds idleTimeout{5'000};   // between requests
    std::chrono::milliseconds writeTimeout{5'000};  // a send that makes no progress
    std::size_t maxConnections = 512;               // idle ones give way, else 503
    std::size_t reservedConnections = 16;           // beyond the cap, for control routes
    std::size_t maxRequestsPerConnection = 100;
  };

  explicit HttpServer(int port, std::chrono::milliseconds readTimeout = std::chrono::seconds(5));
  HttpServer(int port, std::chrono::milliseconds readTimeout, Limits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Adds a route after the ones already there; `server` is the handler's init parameter 0
  // (nullptr for routes that get none). A control route (one that never waits at the pause
  // gate) is served also when every connection and thread is busy.
  void addRoute(std::string path, HandlerFactory factory, handler::Agent* server,
                bool control = false);
  void setNotFound(HandlerFactory factory);
  // Where a request refused before it reaches a route (a malformed or too large head or body)
  // gets its access line; the handlers write the lines of every other request.
  void setAccessLog(logging::Logger access) { accessLog_ = std::move(access); }

  // Binds the port and starts the listening thread; throws std::runtime_error when the port
  // cannot be bound. Routes must be in place before.
  void start();
  // Started, listening socket open and listening thread running.
  bool isAlive() const;
  // Closes the listening socket and every open connection and waits for the listening thread.
  void stop();
  // Waits until the listening thread has ended (after stop()).
  void awaitTermination();

  // The port asked for; once started, the port bound (the system's choice when 0 was asked).
  int port() const;
  const Limits& limits() const { return limits_; }

  // The route that serves `path`, applying the route rules; nullptr for none. Public for tests.
  const handler::RouteResource* findRoute(const std::string& path) const;

 private:
  class Impl;
  friend class Impl;
  struct Route {
    handler::RouteResource resource;
    HandlerFactory factory;
    bool control;
  };
  const Route* findEntry(const std::string& path) const;
  bool isControl(const std::string& path) const;

  const int port_;
  const Limits limits_;
  std::vector<Route> routes_;
  HandlerFactory notFound_;
  logging::Logger accessLog_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvent::agent::server
