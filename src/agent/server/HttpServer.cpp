#include "agent/server/HttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/server/Failure.h"

namespace zarvent::agent::server {

using handler::HttpReply;
using handler::HttpRequest;

namespace {

constexpr size_t kKeepAliveMaxCount = 100;
constexpr int kKeepAliveTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
constexpr std::ptrdiff_t kStreamChunk = 16384;
// How often a streamed reply that waits for its source looks whether its client is still there.
constexpr std::chrono::milliseconds kClientWatchStep{250};
// How much of a streamed reply is gathered into one send while its producer keeps up.
constexpr size_t kCoalescedSend = 49152;

class ConnectionStream;

// Whether a connection's client is still there, asked by handlers that wait long; safe to ask
// after the connection has ended (it then says gone).
class PeerWatch {
 public:
  explicit PeerWatch(int fd) : fd_(fd) {}
  bool gone() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  void end() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int fd_;
};

// What the connection loop needs to know of the request just served.
struct ExchangeState {
  ConnectionStream* stream = nullptr;
  std::shared_ptr<PeerWatch> watch;
  bool headParsed = false;
  bool dispatched = false;
  std::string method;
  std::string contentLength;
  bool chunked = false;
  bool mustClose = false;
  int status = 0;
};

// Whether the library may compress a reply to this request: it does so for an Accept-Encoding
// that names a coding it knows; any such name counts here.
bool mayCompress(const httplib::Request& req) {
  auto [from, to] = req.headers.equal_range("Accept-Encoding");
  for (auto it = from; it != to; ++it) {
    for (const char* coding : {"gzip", "br", "deflate", "zstd"}) {
      if (it->second.find(coding) != std::string::npos) return true;
    }
  }
  return false;
}

// A Content-Length value that is a plain decimal count.
bool isDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

thread_local ExchangeState* currentExchange = nullptr;

std::string strip(const std::string& path) {
  size_t b = !path.empty() && path.front() == '/' ? 1 : 0;
  size_t e = path.size();
  if (e > b && path[e - 1] == '/') --e;
  return path.substr(b, e - b);
}

// The methods whose body the library reads before dispatching.
bool libraryReadsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

// One accepted connection, buffered so that the bytes of one request are never lost to the
// next; reads wait at most the read time-out.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, int readTimeoutMs) : fd_(fd), readTimeoutMs_(readTimeoutMs) {}

  bool is_readable() const override { return off_ < len_ || waitFor(POLLIN, readTimeoutMs_); }
  // Writes wait for room themselves, only when a send finds none.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ < len_) {
      size_t n = std::min(size, len_ - off_);
      std::memcpy(ptr, buffer_ + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!waitFor(POLLIN, readTimeoutMs_)) return -1;
    if (size >= sizeof buffer_) return receive(ptr, size);
    ssize_t n = receive(buffer_, sizeof buffer_);
    if (n <= 0) return n;
    off_ = 0;
    len_ = static_cast<size_t>(n);
    return read(ptr, size);
  }

  // While held, writes gather in memory up to kCoalescedSend bytes and go out in one send;
  // release() sends them at once and ends holding.
  ssize_t write(const char* ptr, size_t size) override {
    if (!holding_) return send(ptr, size);
    held_.append(ptr, size);
    if (held_.size() >= kCoalescedSend && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }
  void hold() { holding_ = true; }
  // One piece of a chunked body: its size in hexadecimal, CRLF, the bytes, CRLF.
  bool writeChunk(const char* data, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    char head[20];
    char* end = head + sizeof head;
    char* p = end;
    *--p = '\n';
    *--p = '\r';
    size_t n = size;
    do {
      *--p = kHex[n & 0xF];
      n >>= 4;
    } while (n != 0);
    return write(p, static_cast<size_t>(end - p)) >= 0 && write(data, size) >= 0 &&
           write("\r\n", 2) >= 0;
  }
  bool holds() const { return !held_.empty(); }
  bool flush() {
    bool ok = true;
    for (size_t at = 0; ok && at < held_.size();) {
      ssize_t n = send(held_.data() + at, held_.size() - at);
      ok = n >= 0;
      at += ok ? static_cast<size_t>(n) : 0;
    }
    held_.clear();
    return ok;
  }
  // Ends holding after sending what is held.
  bool release() {
    holding_ = false;
    return flush();
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // True once the client has closed or reset its side of the connection.
  bool peerGone() const {
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Waits for the first byte of a next request.
  bool awaitRequest() const { return off_ < len_ || waitFor(POLLIN, kKeepAliveTimeoutMs); }

  // Reads and drops `n` bytes; false when the connection ends or times out first.
  bool skip(unsigned long long n) {
    char scratch[4096];
    while (n > 0) {
      ssize_t got =
          read(scratch, static_cast<size_t>(std::min<unsigned long long>(n, sizeof scratch)));
      if (got <= 0) return false;
      n -= static_cast<unsigned long long>(got);
    }
    return true;
  }

 private:
  // Sends what the socket takes now; waits up to the write time-out only while it takes nothing.
  ssize_t send(const char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
      if (!waitFor(POLLOUT, kWriteTimeoutMs)) return -1;
    }
  }

  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  bool waitFor(short events, int timeoutMs) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      int r = ::poll(&p, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  template <typename F>
  void address(F query, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  const int fd_;
  const int readTimeoutMs_;
  char buffer_[4096];
  size_t off_ = 0;
  size_t len_ = 0;
  bool holding_ = false;
  std::string held_;  // what a held reply has written and not yet sent
};

}  // namespace

class HttpServer::Impl : public httplib::Server {
 public:
  Impl(HttpServer& owner, std::chrono::milliseconds readTimeout)
      : owner_(owner), readTimeoutMs_(static_cast<int>(readTimeout.count())) {
    new_task_queue = [this] { return new ThreadPerConnection(*this); };
    // Plain address reuse: a restart may bind while old connections linger, but a second
    // process can never share the port.
    set_keep_alive_max_count(kKeepAliveMaxCount);
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_logger([](const httplib::Request&, const httplib::Response& res) {
      if (currentExchange) currentExchange->status = res.status;
    });
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // A body method without Content-Length or Transfer-Encoding has an empty body; the
      // library would read such a body up to the end of the connection.
      if (libraryReadsBody(req.method) &&
          (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))) {
        return HandlerResponse::Unhandled;
      }
      dispatch(req, res);
      return HandlerResponse::Handled;
    });
    const std::string any = R"([\s\S]*)";
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      dispatch(req, res);
    };
    Post(any, handler);
    Put(any, handler);
    Patch(any, handler);
    Delete(any, handler);
  }

  ~Impl() override {
    std::unique_lock lock(mutex_);
    connectionsEnded_.wait(lock, [this] { return threads_ == 0; });
  }

  void startListening() {
    errno = 0;
    if (!bind_to_port("0.0.0.0", owner_.port_)) {
      int error = errno;
      throw std::runtime_error("cannot listen on port " + std::to_string(owner_.port_) + ": " +
                               (error ? std::strerror(error) : "bind failed"));
    }
    listening_ = true;
    listener_ = std::thread([this] {
      listen_after_bind();
      listening_ = false;
    });
    // Alive, and stoppable, only once the listening loop runs.
    while (listening_ && !is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool alive() const { return listening_ && is_running(); }

  void stopAll() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stop();
    joinListener();
  }

  void joinListener() {
    std::lock_guard lock(joinMutex_);
    if (listener_.joinable()) listener_.join();
  }

 private:
  // Every connection gets a thread of its own: a request parked at the pause gate must never
  // keep another connection waiting.
  class ThreadPerConnection : public httplib::TaskQueue {
   public:
    explicit ThreadPerConnection(Impl& impl) : impl_(impl) {}
    void enqueue(std::function<void()> fn) override {
      Impl* impl = &impl_;
      {
        std::lock_guard lock(impl->mutex_);
        ++impl->threads_;
      }
      auto run = [impl, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(impl->mutex_);
        if (--impl->threads_ == 0) impl->connectionsEnded_.notify_all();
      };
      try {
        std::thread(run).detach();
      } catch (const std::system_error&) {
        run();  // no thread to be had: serve it on the listening thread
      }
    }
    void shutdown() override {}

   private:
    Impl& impl_;
  };

  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(sock);
        return true;
      }
      open_.insert(sock);
    }
    serve(sock);
    {
      std::lock_guard lock(mutex_);
      open_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve(int sock) {
    ConnectionStream stream(sock, readTimeoutMs_);
    auto watch = std::make_shared<PeerWatch>(sock);
    struct EndWatch {
      PeerWatch& watch;
      ~EndWatch() { watch.end(); }
    } endWatch{*watch};
    for (size_t count = kKeepAliveMaxCount; count > 0; --count) {
      if (!stream.awaitRequest() || stopping()) return;
      ExchangeState state;
      state.stream = &stream;
      state.watch = watch;
      currentExchange = &state;
      bool closed = false;
      bool ok = process_request(stream, count == 1, closed, [&state](httplib::Request& req) {
        state.headParsed = true;
        state.method = req.method;
        state.contentLength = req.get_header_value("Content-Length");
        state.chunked = !req.get_header_value("Transfer-Encoding").empty();
      });
      currentExchange = nullptr;
      if (!stream.release()) return;
      // A request the library refused (bad head, unreadable body) leaves the connection at an
      // unknown place in the byte stream: nothing after it can be trusted.
      if (!ok || closed || !state.headParsed || !state.dispatched || state.mustClose ||
          state.status == 400) {
        return;
      }
      if (!libraryReadsBody(state.method)) {
        // A body on a method that has none (a GET with content) is dropped, so that its bytes
        // are never taken for the next request.
        if (state.chunked) return;
        if (!state.contentLength.empty()) {
          errno = 0;
          unsigned long long n = std::strtoull(state.contentLength.c_str(), nullptr, 10);
          if (!isDecimal(state.contentLength) || errno != 0) return;
          if (n > 0 && !stream.skip(n)) return;
        }
      }
    }
  }

  void dispatch(const httplib::Request& req, httplib::Response& res);

  HttpServer& owner_;
  const int readTimeoutMs_;
  std::mutex mutex_;
  std::condition_variable connectionsEnded_;
  std::set<int> open_;
  size_t threads_ = 0;
  bool stopping_ = false;
  std::atomic<bool> listening_{false};
  std::mutex joinMutex_;
  std::thread listener_;
};

void HttpServer::Impl::dispatch(const httplib::Request& req, httplib::Response& res) {
  if (currentExchange) currentExchange->dispatched = true;

  auto request = std::make_shared<HttpRequest>();
  request->method = req.method;
  request->path = req.path.empty() ? "/" : req.path;
  size_t question = req.target.find('?');
  if (question != std::string::npos) {
    request->query = HttpRequest::parseQuery(std::string_view(req.target).substr(question + 1));
  }
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request->headers.emplace_back(std::move(lower), value);
  }
  if (libraryReadsBody(req.method)) request->body = req.body;
  if (currentExchange && currentExchange->watch) {
    request->clientGone = [watch = currentExchange->watch] { return watch->gone(); };
  }

  // Only gzip is offered: the reply is compressed exactly when Accept-Encoding names it.
  auto& headers = const_cast<httplib::Headers&>(req.headers);
  bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
  headers.erase("Accept-Encoding");
  if (gzip) headers.emplace("Accept-Encoding", "gzip");

  HttpReply reply;
  try {
    if (libraryReadsBody(req.method) && req.has_header("Content-Length") &&
        !isDecimal(req.get_header_value("Content-Length"))) {
      // The library took such a length for none: what follows the head is unknown ground.
      if (currentExchange) currentExchange->mustClose = true;
      throw std::invalid_argument("Content-Length is not a decimal number: " +
                                  req.get_header_value("Content-Length"));
    }
    const handler::RouteResource* route = owner_.findRoute(request->path);
    static const handler::RouteResource kNoRoute{};
    const HandlerFactory& factory = route ? owner_.routeFactory(*route) : owner_.notFound_;
    if (!factory) throw std::logic_error("no handler for " + request->path);
    std::shared_ptr<handler::DefaultResponder> responder = factory();
    const handler::RouteResource& resource = route ? *route : kNoRoute;
    const std::string& method = request->method;
    if (method == "GET") {
      reply = responder->get(resource, request);
    } else if (method == "POST") {
      reply = responder->post(resource, request);
    } else if (method == "PUT") {
      reply = responder->put(resource, request);
    } else if (method == "DELETE") {
      reply = responder->del(resource, request);
    } else {
      reply = responder->other(method, resource, request);
    }
  } catch (const std::exception& e) {
    reply = HttpReply::text(500, "text/plain", describeFailure(e));
  } catch (...) {
    reply = HttpReply::text(500, "text/plain", "unknown failure");
  }

  res.status = reply.status;
  if (reply.stream) {
    auto source = reply.stream;
    auto buffer = std::make_shared<std::vector<char>>(kStreamChunk);
    const bool frameHere = !mayCompress(req);
    res.set_chunked_content_provider(
        reply.contentType,
        [source, buffer, frameHere](size_t, httplib::DataSink& sink) {
          // While the producer fills half pieces or more and the next one is at hand, pieces are
          // gathered into larger sends. A smaller piece means it has slowed down, and before a
          // read that may wait, all that is held goes out.
          ConnectionStream* stream = currentExchange ? currentExchange->stream : nullptr;
          std::ptrdiff_t n = 0;
          if (stream && stream->holds()) n = source->readSoon(buffer->data(), buffer->size());
          if (n < 1) {
            if (stream && !stream->release()) return false;
            // Waits in steps and watches the client meanwhile: a client gone closes the source,
            // so its producer learns at once instead of at its next write.
            for (;;) {
              n = source->readWithin(buffer->data(), buffer->size(), kClientWatchStep);
              if (n != handler::BodySource::kNotYet) break;
              if (stream && stream->peerGone()) {
                source->close();
                return false;
              }
            }
          }
          if (n < 1) {
            sink.done();
            return true;
          }
          if (!stream) return sink.write(buffer->data(), static_cast<size_t>(n));
          stream->hold();
          // An uncompressed piece is framed as a chunk here, straight into what the stream
          // holds, instead of being copied into the library's chunk texts first.
          bool ok = frameHere ? stream->writeChunk(buffer->data(), static_cast<size_t>(n))
                              : sink.write(buffer->data(), static_cast<size_t>(n));
          return ok && (n >= kStreamChunk / 2 || stream->release());
        },
        [source](bool) { source->close(); });
  } else {
    std::string type = reply.contentType;
    if (!handler::isAscii(reply.body)) type += "; charset=UTF-8";
    res.set_content(std::move(reply.body), type);
  }
}

HttpServer::HttpServer(int port, std::chrono::milliseconds readTimeout)
    : port_(port), impl_(std::make_unique<Impl>(*this, readTimeout)) {}

HttpServer::~HttpServer() {
  stop();
  impl_.reset();
}

void HttpServer::addRoute(std::string path, HandlerFactory factory, Server* server) {
  routes_.emplace_back(handler::RouteResource{std::move(path), server}, std::move(factory));
}

void HttpServer::setNotFound(HandlerFactory factory) { notFound_ = std::move(factory); }

const handler::RouteResource* HttpServer::findRoute(const std::string& path) const {
  std::string wanted = strip(path);
  for (const auto& [route, factory] : routes_) {
    if (strip(route.path) == wanted) return &route;
  }
  return nullptr;
}

const HttpServer::HandlerFactory& HttpServer::routeFactory(
    const handler::RouteResource& route) const {
  for (const auto& entry : routes_) {
    if (&entry.first == &route) return entry.second;
  }
  return notFound_;
}

void HttpServer::start() { impl_->startListening(); }

bool HttpServer::isAlive() const { return impl_ && impl_->alive(); }

void HttpServer::stop() {
  if (impl_) impl_->stopAll();
}

void HttpServer::awaitTermination() {
  if (impl_) impl_->joinListener();
}

}  // namespace zarvent::agent::server
