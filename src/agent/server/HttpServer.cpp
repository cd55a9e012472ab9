#include "agent/server/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "agent/server/Failure.h"
#include "agent/server/GzipEncoder.h"
#include "base/Ascii.h"
#include "base/ThreadSafety.h"

namespace zarvent::agent::server {

using handler::HttpReply;
using handler::HttpRequest;
using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;

namespace {

// How often a streamed reply that waits for its source looks whether its client is still there.
constexpr std::chrono::milliseconds kClientWatchStep{250};
// How long a refused request's remaining input is read and dropped before the connection is
// closed, so that the refusal reaches the client instead of being cut off by a reset.
constexpr std::chrono::milliseconds kLinger{1000};
// How many connections the accepting thread takes in one go before it reads from the others.
constexpr int kAcceptBatch = 64;
// How long accepting rests when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};
// How much of a refused request's path its access line shows.
constexpr size_t kLoggedPath = 256;
// How long an idle pool thread waits for work before it ends: long enough to serve a collector's
// next poll, short enough that an idle agent keeps no threads.
constexpr std::chrono::seconds kWorkerIdle{1};
// Pool threads that stay for control requests, for when no new thread can be started.
constexpr int kReserveWorkers = 2;
// How long things must be quiet after connections ended before memory is given back.
constexpr std::chrono::seconds kTrimAfter{1};

std::string_view strip(std::string_view path) {
  size_t b = !path.empty() && path.front() == '/' ? 1 : 0;
  size_t e = path.size();
  if (e > b && path[e - 1] == '/') --e;
  return path.substr(b, e - b);
}

template <typename View>
std::string_view view(const View& v) {
  return std::string_view(v.data(), v.size());
}

// The methods whose body reaches the handler; other methods' bodies are read and dropped.
bool bodyMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string reason(int status) {
  std::string_view r = handler::reasonPhrase(status);
  if (!r.empty()) return std::string(r);
  switch (status) {
    case 100:
      return "Continue";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 403:
      return "Forbidden";
    case 408:
      return "Request Timeout";
    case 501:
      return "Not Implemented";
    default:
      return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Whether a connection's client is still there, asked by handlers that wait long; safe to ask
// after the connection has ended (it then says gone).
class PeerWatch {
 public:
  explicit PeerWatch(int fd) : fd_(fd) {}
  bool gone() {
    base::Hold lock(mutex_);
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  void end() {
    base::Hold lock(mutex_);
    fd_ = -1;
  }

 private:
  base::Mutex mutex_;
  int fd_ ZARVENT_GUARDED_BY(mutex_);
};

// One accepted connection and what it has received and not yet used. Owned by the accepting
// thread while it waits for a request's head and body, by a pool thread while a request is
// served.
struct Connection {
  enum class Head { INCOMPLETE, COMPLETE, REFUSED };
  // What the accepting thread waits for: a request head (or the next one), the rest of a body,
  // or the end of a refused connection while its input is dropped.
  enum class Phase { HEAD, BODY, LINGER };
  using Parser = http::request_parser<http::string_body>;

  explicit Connection(int socket) : fd(socket), watch(std::make_shared<PeerWatch>(socket)) {}
  ~Connection() {
    watch->end();
    ::close(fd);
  }

  // Looks at what arrived since the last look: is the request head complete, or is one of its
  // lines, its field count or its size over the limits (`refusal` then says 414 or 431)?
  Head scan(const HttpServer::Limits& limits) {
    if (lines == 0 && scanned == 0) {
      // Line ends before a request line are ignored.
      size_t blank = 0;
      while (blank < in.size() && (in[blank] == '\r' || in[blank] == '\n')) ++blank;
      in.erase(0, blank);
    }
    if (!in.empty() && !headStarted) {
      headStarted = true;
      headStart = Clock::now();
    }
    for (; scanned < in.size(); ++scanned) {
      if (in[scanned] != '\n') continue;
      size_t length = scanned - lineStart;
      if (length > 0 && in[scanned - 1] == '\r') --length;
      if (length == 0) {
        if (scanned + 1 > limits.maxHead) return headTooLong(limits);
        headEnd = scanned + 1;
        return Head::COMPLETE;
      }
      if (tooLong(lines, length, limits)) return Head::REFUSED;
      ++lines;
      if (lines > limits.maxHeaderFields + 1) {
        refusal = 431;
        message = "more than " + std::to_string(limits.maxHeaderFields) + " header fields";
        return Head::REFUSED;
      }
      lineStart = scanned + 1;
    }
    if (tooLong(lines, in.size() - lineStart, limits)) return Head::REFUSED;
    if (in.size() > limits.maxHead) return headTooLong(limits);
    return Head::INCOMPLETE;
  }

  bool tooLong(size_t line, size_t length, const HttpServer::Limits& limits) {
    if (line == 0 && length > limits.maxRequestLine) {
      refusal = 414;
      message = "request line longer than " + std::to_string(limits.maxRequestLine) + " bytes";
      return true;
    }
    if (line > 0 && length > limits.maxHeaderLine) {
      refusal = 431;
      message = "header line longer than " + std::to_string(limits.maxHeaderLine) + " bytes";
      return true;
    }
    return false;
  }

  Head headTooLong(const HttpServer::Limits& limits) {
    refusal = 431;
    message = "request head longer than " + std::to_string(limits.maxHead) + " bytes";
    return Head::REFUSED;
  }

  // Drops the request just served and starts looking for the next head; what the request
  // held is given back.
  void next(size_t used) {
    in.erase(0, used);
    if (in.empty()) {
      std::string().swap(in);
    } else if (in.capacity() > 2 * in.size() + 4096) {
      in.shrink_to_fit();
    }
    parser.reset();
    scanned = lineStart = lines = headEnd = 0;
    headStarted = false;
    phase = Phase::HEAD;
    control = unread = false;
    idleSince = Clock::now();
  }

  const int fd;
  std::shared_ptr<PeerWatch> watch;
  std::string in;
  size_t scanned = 0;
  size_t lineStart = 0;
  size_t lines = 0;
  size_t headEnd = 0;
  bool headStarted = false;
  Clock::time_point idleSince = Clock::now();
  Clock::time_point headStart;
  size_t served = 0;
  int refusal = 0;
  std::string message;

  Phase phase = Phase::HEAD;
  std::unique_ptr<Parser> parser;  // the request being received, from its head on
  bool control = false;            // its route is served also when every connection is busy
  bool unread = false;             // chunked content on a method without one: never read
  Clock::time_point bodyStart;     // the head's end
  Clock::time_point lastByte;      // of the body
  std::uint64_t bodyBytes = 0;     // of the body so far
  Clock::time_point lingerUntil;
};

using ConnectionPtr = std::unique_ptr<Connection>;

// Sends all of `data`; waits up to `timeout` whenever the socket takes nothing.
bool sendAll(int fd, const char* data, size_t size, std::chrono::milliseconds timeout) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, timeout))
      continue;
    return false;
  }
  return true;
}

bool sendAll(int fd, const std::string& data, std::chrono::milliseconds timeout) {
  return sendAll(fd, data.data(), data.size(), timeout);
}

// Sends all the pieces in order, as few writes as the socket allows; waits up to `timeout`
// whenever the socket takes nothing. Moves the pieces' starts as they go out.
bool sendAll(int fd, iovec* pieces, size_t count, std::chrono::milliseconds timeout) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = std::min<size_t>(count, IOV_MAX);
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, timeout)) continue;
      return false;
    }
    auto sent = static_cast<size_t>(n);
    while (count > 0 && pieces->iov_len <= sent) {
      sent -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + sent;
      pieces->iov_len -= sent;
    }
  }
  return true;
}

std::string head(int status, const std::string& type, bool gzip, const std::string& length,
                 bool chunked, bool keepAlive, size_t keepAliveLeft) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  if (gzip) h += "Content-Encoding: gzip\r\n";
  if (chunked) h += "Transfer-Encoding: chunked\r\n";
  if (!length.empty()) h += "Content-Length: " + length + "\r\n";
  if (keepAlive) {
    h += "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=" + std::to_string(keepAliveLeft) +
         "\r\n";
  } else {
    h += "Connection: close\r\n";
  }
  h += "\r\n";
  return h;
}

// A whole reply refusing a request, after which the connection ends.
std::string refusal(int status, const std::string& message) {
  const std::string body = handler::statusJsonBody(status, message);
  return head(status, "application/json", false, std::to_string(body.size()), false, false, 0) +
         body;
}

// The raw value of a header in a request head, for messages about it.
std::string rawHeader(std::string_view headText, std::string_view name) {
  size_t at = 0;
  while (at < headText.size()) {
    size_t end = headText.find('\n', at);
    if (end == std::string_view::npos) end = headText.size();
    std::string_view line = headText.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        base::equalsIgnoreCaseAscii(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

// The origin form of a request target: an absolute-form target ("http://host/path?q") loses its
// scheme and authority; any other form stays as it is.
std::string_view originForm(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  const size_t mark = target.find("://");
  if (mark == std::string_view::npos || mark == 0) return target;
  for (char c : target.substr(0, mark)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return target;
  }
  const std::string_view rest = target.substr(mark + 3);
  const size_t path = rest.find_first_of("/?");
  return path == std::string_view::npos ? std::string_view() : rest.substr(path);
}

// The transfer codings a head names, in order, in lower case (empty list elements dropped).
std::vector<std::string> transferCodings(const http::fields& fields) {
  std::vector<std::string> codings;
  for (auto it = fields.find(http::field::transfer_encoding); it != fields.end(); ++it) {
    if (it->name() != http::field::transfer_encoding) continue;
    const std::string_view value = view(it->value());
    size_t at = 0;
    while (at <= value.size()) {
      size_t end = value.find(',', at);
      if (end == std::string_view::npos) end = value.size();
      std::string_view token = value.substr(at, end - at);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
        token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
      if (!token.empty()) codings.push_back(base::toLowerAscii(token));
      at = end + 1;
    }
  }
  return codings;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(HttpServer& owner, std::chrono::milliseconds readTimeout)
      : owner_(owner), limits_(owner.limits_), readTimeout_(readTimeout) {}

  ~Impl() {
    stopAll();
    base::MutexLock lock(mutex_);
    while (workers_ != 0) lock.wait(workersEnded_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  void startListening() {
    listener_ = listen(owner_.port_);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      boundPort_ = ntohs(bound.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                             : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(listener_);
      listener_ = -1;
      throw std::runtime_error("cannot start the HTTP server: " + std::string(strerror(errno)));
    }
    {
      base::Hold lock(mutex_);
      for (int i = 0; i < kReserveWorkers; ++i) startWorker(true);
    }
    running_ = true;
    poller_ = std::thread([this] {
      run();
      running_ = false;
    });
  }

  bool alive() const { return running_ && !stopping_; }
  int boundPort() const { return boundPort_; }

  void stopAll() {
    {
      base::Hold lock(mutex_);
      stopping_ = true;
      for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
    }
    work_.notify_all();
    reserveWork_.notify_all();
    wake();
    joinListener();
  }

  void joinListener() {
    std::lock_guard lock(joinMutex_);
    if (poller_.joinable()) poller_.join();
  }

 private:
  // The listening socket: dual-stack IPv6 where the host has IPv6, else IPv4.
  static int listen(int port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      int no = 0, yes = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      // Plain address reuse: a restart may bind while old connections linger, but a second
      // process can never share the port.
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_any;
      addr.sin6_port = htons(static_cast<uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return listenOn(fd, port);
      int error = errno;
      ::close(fd);
      if (error != EADDRNOTAVAIL && error != EAFNOSUPPORT) fail(port, error);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fail(port, errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int error = errno;
      ::close(fd);
      fail(port, error);
    }
    return listenOn(fd, port);
  }

  static int listenOn(int fd, int port) {
    if (::listen(fd, SOMAXCONN) != 0) {
      int error = errno;
      ::close(fd);
      fail(port, error);
    }
    return fd;
  }

  [[noreturn]] static void fail(int port, int error) {
    throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }

  void wake() {
    if (wake_[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
  }

  // ---- the accepting thread ----

  void run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> order;
    while (!stopping_) {
      fds.clear();
      order.clear();
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listener_, Clock::now() < acceptAgain_ ? short(0) : short(POLLIN), 0});
      const auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      if (acceptAgain_ > now) next = std::min(next, acceptAgain_);
      if (trimDue_) next = std::min(next, lastEvent_ + kTrimAfter);
      for (auto& c : idle_) {
        fds.push_back({c->fd, POLLIN | POLLRDHUP, 0});
        order.push_back(c.get());
        next = std::min(next, deadline(*c));
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
      if (ready < 0 && errno != EINTR) break;
      if (stopping_) break;
      if (fds[0].revents & POLLIN) {
        char drain[256];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      std::set<Connection*> readable;
      for (size_t i = 0; i < order.size(); ++i) {
        if (fds[i + 2].revents != 0) readable.insert(order[i]);
      }
      // Served connections come back here; what they hold of a next request is looked at at
      // once.
      takeReturned();
      for (auto it = idle_.begin(); it != idle_.end();) {
        Connection& c = **it;
        Step step = Step::WAIT;
        if (readable.count(&c) && !readFrom(c)) step = Step::CLOSE;
        if (step == Step::WAIT) step = advance(c);
        if (step == Step::WAIT && Clock::now() >= deadline(c)) step = expire(c);
        if (step == Step::READY) {
          ConnectionPtr complete = std::move(*it);
          it = idle_.erase(it);
          if (ConnectionPtr refused = submit(std::move(complete))) {
            linger(*refused, 503, "no thread can be started for the request");
            it = std::next(idle_.insert(it, std::move(refused)));
          }
          continue;
        }
        if (step == Step::CLOSE) {
          it = idle_.erase(it);
          closed();
          continue;
        }
        ++it;
      }
      if (fds[1].revents & POLLIN) accept();
      if (trimDue_ && Clock::now() >= lastEvent_ + kTrimAfter) {
        trimDue_ = false;
        giveMemoryBack();
      }
    }
    // Stopping: the listener and every idle connection go.
    idle_.clear();
    {
      base::Hold lock(mutex_);
      returned_.clear();
    }
    ::close(listener_);
    listener_ = -1;
  }

  enum class Step { WAIT, READY, CLOSE };

  // Moves a connection on with what it has received: a complete head is checked and its body
  // taken as it comes; READY once the request is whole.
  Step advance(Connection& c) {
    switch (c.phase) {
      case Connection::Phase::LINGER:
        return Step::WAIT;
      case Connection::Phase::BODY:
        return takeBody(c);
      case Connection::Phase::HEAD:
        break;
    }
    if (c.in.empty()) return Step::WAIT;
    switch (c.scan(limits_)) {
      case Connection::Head::INCOMPLETE:
        return Step::WAIT;
      case Connection::Head::REFUSED:
        linger(c, c.refusal, c.message);
        return Step::WAIT;
      case Connection::Head::COMPLETE:
        break;
    }
    return startRequest(c);
  }

  // A connection whose deadline passed: a slow head or an idle connection just ends, a slow body
  // is told why.
  Step expire(Connection& c) {
    if (c.phase == Connection::Phase::BODY) refuseNow(c, 408, "request body not received in time");
    return Step::CLOSE;
  }

  Clock::time_point deadline(const Connection& c) const {
    switch (c.phase) {
      case Connection::Phase::LINGER:
        return c.lingerUntil;
      case Connection::Phase::BODY: {
        const auto allowance = std::chrono::milliseconds(
            c.bodyBytes * 1000 / std::max<std::uint64_t>(limits_.minBodyRate, 1));
        return std::min(c.lastByte + readTimeout_, c.bodyStart + limits_.bodyDeadline + allowance);
      }
      case Connection::Phase::HEAD:
        break;
    }
    return c.headStarted ? c.headStart + limits_.headDeadline : c.idleSince + limits_.idleTimeout;
  }

  // Takes what arrived; false when the connection is over. A head is read no further than one
  // byte over its cap, and its buffer grows no further than that.
  bool readFrom(Connection& c) {
    char buffer[16384];
    const size_t headBound = limits_.maxHead + 1;
    for (int rounds = 0; rounds < 8; ++rounds) {
      size_t want = sizeof buffer;
      if (c.phase == Connection::Phase::HEAD) {
        if (c.in.size() >= headBound) return true;
        want = std::min(want, headBound - c.in.size());
      }
      ssize_t n = ::recv(c.fd, buffer, want, MSG_DONTWAIT);
      if (n > 0) {
        lastEvent_ = Clock::now();
        if (c.phase == Connection::Phase::HEAD && c.in.size() + n > c.in.capacity()) {
          c.in.reserve(std::max(c.in.size() + static_cast<size_t>(n),
                                std::min(2 * c.in.capacity(), headBound)));
        }
        if (c.phase == Connection::Phase::BODY) c.lastByte = lastEvent_;
        if (c.phase != Connection::Phase::LINGER) c.in.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < want) return true;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      return false;
    }
    return true;
  }

  // The head is complete in c.in: checks its version and framing, decides whether it may be
  // served, and goes on to its body.
  Step startRequest(Connection& c) {
    if (!checkVersion(c)) return Step::WAIT;
    c.parser = std::make_unique<Connection::Parser>();
    Connection::Parser& parser = *c.parser;
    parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(UINT32_MAX, limits_.maxHead + 2)));
    parser.body_limit(limits_.maxBody);
    boost::beast::error_code ec;
    const std::string_view headText(c.in.data(), c.headEnd);
    const size_t used = parser.put(boost::asio::buffer(c.in.data(), c.headEnd), ec);
    if (ec == http::error::body_limit) return refuseLargeBody(c);
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
      return refuse(c, 400,
                    "header Content-Length is not a valid length: \"" +
                        rawHeader(headText, "Content-Length") + "\"");
    }
    if (ec == http::error::bad_transfer_encoding) {
      return refuse(c, 400,
                    "header Transfer-Encoding is not usable: \"" +
                        rawHeader(headText, "Transfer-Encoding") + "\"");
    }
    if (ec || !parser.is_header_done())
      return refuse(c, 400, "malformed request head: " + ec.message());
    auto& message = parser.get();
    // A body whose length cannot be told for sure is refused with its connection, so that none
    // of it is ever read as a request.
    const std::vector<std::string> codings = transferCodings(message);
    if (!codings.empty()) {
      const std::string raw = "\"" + rawHeader(headText, "Transfer-Encoding") + "\"";
      if (message.find(http::field::content_length) != message.end())
        return refuse(c, 400, "header Transfer-Encoding together with Content-Length: " + raw);
      if (codings.back() != "chunked" || !parser.chunked())
        return refuse(c, 400, "header Transfer-Encoding does not end with chunked: " + raw);
      if (codings.size() > 1)
        return refuse(c, 501, "header Transfer-Encoding names a coding not implemented: " + raw);
    }
    if (message.version() >= 11) {
      size_t hosts = 0;
      for (const auto& field : message) hosts += field.name() == http::field::host ? 1 : 0;
      if (hosts != 1)
        return refuse(
            c, 400,
            hosts == 0 ? "request without a Host field" : "request with more than one Host field");
    }
    if (parser.content_length() && *parser.content_length() > limits_.maxBody)
      return refuseLargeBody(c);

    const std::string_view target = originForm(view(message.target()));
    c.control = owner_.isControl(HttpRequest::decodePath(target.substr(0, target.find('?'))));
    if (!c.control && busy() >= limits_.maxConnections)
      return refuse(c, 503, "too many connections: every one is busy with a request");

    const bool hasBody =
        parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    // Chunked content on a method without a body is not read: its framing is not to be
    // trusted, so the connection ends after the reply instead.
    c.unread = parser.chunked() && !bodyMethod(view(message.method_string()));
    if (hasBody && !c.unread &&
        used + (parser.content_length() ? *parser.content_length() : 1) > c.in.size()) {
      auto expect = message.find(http::field::expect);
      if (expect != message.end() &&
          base::equalsIgnoreCaseAscii(view(expect->value()), "100-continue") &&
          message.version() >= 11 &&
          !sendAll(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", std::chrono::milliseconds(0))) {
        return Step::CLOSE;
      }
    }
    c.in.erase(0, used);
    c.phase = Connection::Phase::BODY;
    c.bodyStart = c.lastByte = Clock::now();
    c.bodyBytes = 0;
    parser.eager(true);
    return takeBody(c);
  }

  // Versions 1.2 to 1.9 are served as 1.1; 2.0 and above are not served over this framing.
  bool checkVersion(Connection& c) {
    std::string_view line(c.in.data(), c.headEnd);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return true;
    const std::string_view version = line.substr(space + 1);
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) ||
        version[6] != '.' || !digit(version[7]))
      return true;
    if (version[5] >= '2') {
      refuse(c, 505, "HTTP version not supported: " + std::string(version));
      return false;
    }
    if (version[5] == '1' && version[7] > '1') c.in[space + 1 + 7] = '1';
    return true;
  }

  // Feeds what arrived of the body to the request's parser; READY once it is whole. The bytes
  // are dropped as they are used, so a long body never piles up twice.
  Step takeBody(Connection& c) {
    Connection::Parser& parser = *c.parser;
    while (!c.unread && !parser.is_done() && !c.in.empty()) {
      boost::beast::error_code ec;
      const size_t n = parser.put(boost::asio::buffer(c.in.data(), c.in.size()), ec);
      c.in.erase(0, n);
      c.bodyBytes += n;
      if (ec == http::error::need_more) {
        if (n == 0) break;
        continue;
      }
      if (ec == http::error::body_limit) return refuseLargeBody(c);
      if (ec) return refuse(c, 400, "malformed request body: " + ec.message());
    }
    return c.unread || parser.is_done() ? Step::READY : Step::WAIT;
  }

  // A refusal after which the connection ends: what the client still sends is read and dropped
  // for a moment, so that the reply is not lost to a reset.
  Step refuse(Connection& c, int status, const std::string& message) {
    linger(c, status, message);
    return Step::WAIT;
  }

  Step refuseLargeBody(Connection& c) {
    return refuse(c, 413, "request body larger than " + std::to_string(limits_.maxBody) + " bytes");
  }

  // The access line of a request refused by the server itself: its method and path as far as
  // they can be told (a path cut at kLoggedPath bytes), the status and why.
  void logRefusal(const Connection& c, int status, const std::string& message) {
    if (!owner_.accessLog_.isEnabled(logging::Level::INFO)) return;
    std::string_view method, target;
    if (c.parser && c.parser->is_header_done()) {
      method = view(c.parser->get().method_string());
      target = view(c.parser->get().target());
    } else {
      std::string_view line(c.in.data(), std::min(c.in.size(), c.in.find('\n')));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        method = line.substr(0, space);
        target = line.substr(space + 1);
        target = target.substr(0, target.find(' '));
      }
    }
    target = target.substr(0, target.find('?'));
    const bool cut = target.size() > kLoggedPath;
    std::string line = method.empty() ? std::string("-") : base::toUpperAscii(method);
    line += ' ';
    line +=
        target.empty() ? std::string("-") : HttpRequest::decodePath(target.substr(0, kLoggedPath));
    if (cut) line += "...";
    line += " refused with " + std::to_string(status) + ": " + message;
    owner_.accessLog_.info(line);
  }

  void linger(Connection& c, int status, const std::string& message) {
    logRefusal(c, status, message);
    const std::string text = refusal(status, message);
    [[maybe_unused]] ssize_t n =
        ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::LINGER;
    c.lingerUntil = Clock::now() + kLinger;
    c.parser.reset();
    std::string().swap(c.in);
  }

  void accept() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !idle_.empty()) {
          idle_.pop_front();  // the longest idle one makes room
          continue;
        }
        // Out of descriptors with none to give up: the waiting connections stay queued in the
        // backlog for a moment instead of being polled for in a busy loop.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          acceptAgain_ = Clock::now() + kAcceptPause;
        return;
      }
      lastEvent_ = Clock::now();
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto c = std::make_unique<Connection>(fd);
      const size_t open = this->open();
      if (open >= limits_.maxConnections && !makeRoom(open)) {
        refuseNow(*c, 503, "too many connections: every one is busy with a request");
        continue;
      }
      idle_.push_back(std::move(c));
    }
  }

  // At the cap: the longest idle connection (between requests, or refused) gives way; else a
  // reserved place is taken, which only a control route may keep; else the longest waiting for
  // its body, then for its head, gives way. False when every connection is busy with a request.
  bool makeRoom(size_t open) {
    auto give = [this](std::list<ConnectionPtr>::iterator it) {
      idle_.erase(it);
      closed();
      return true;
    };
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if ((*it)->phase == Connection::Phase::LINGER || waitsForRequest(**it)) return give(it);
    }
    if (open < limits_.maxConnections + limits_.reservedConnections) return true;
    for (auto phase : {Connection::Phase::BODY, Connection::Phase::HEAD}) {
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->phase == phase) return give(it);
      }
    }
    return false;
  }

  // Between requests with nothing sent, not even bytes not yet read.
  static bool waitsForRequest(const Connection& c) {
    if (c.phase != Connection::Phase::HEAD || c.headStarted || !c.in.empty()) return false;
    char byte = 0;
    return ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  size_t open() {
    base::Hold lock(mutex_);
    return idle_.size() + busy_.size() + returned_.size();
  }

  size_t busy() {
    base::Hold lock(mutex_);
    return busy_.size();
  }

  // A short refusal sent from the accepting thread without waiting; the connection then ends.
  void refuseNow(Connection& c, int status, const std::string& message) {
    const std::string text = refusal(status, message);
    [[maybe_unused]] ssize_t n =
        ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    char drain[16384];
    while (::recv(c.fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }

  void takeReturned() {
    base::Hold lock(mutex_);
    while (!returned_.empty()) {
      idle_.push_back(std::move(returned_.front()));
      returned_.pop_front();
      lastEvent_ = Clock::now();
    }
  }

  // A connection has ended: once things are quiet, memory is handed back to the system.
  void closed() {
    lastEvent_ = Clock::now();
    trimDue_ = true;
  }

  // Freed memory goes back to the system, of every arena; what a burst of connections used
  // would stay with the process otherwise.
  static void giveMemoryBack() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }

  // ---- the pool ----

  // Hands a whole request to a pool thread; gives the connection back when no thread can be
  // had for it. A control request that finds none waits for a reserve thread.
  ConnectionPtr submit(ConnectionPtr c) {
    base::Hold lock(mutex_);
    const bool control = c->control;
    busy_.insert(c->fd);
    (control ? controlReady_ : ready_).push_back(std::move(c));
    if (control && idleReserve_ > 0) {
      reserveWork_.notify_one();
      return nullptr;
    }
    if (idleWorkers_ >= ready_.size() + controlReady_.size()) {
      work_.notify_one();
      return nullptr;
    }
    if (startWorker(false)) return nullptr;
    if (control) {
      reserveWork_.notify_one();  // a reserve thread takes it once it is free
      return nullptr;
    }
    ConnectionPtr refused = std::move(ready_.back());
    ready_.pop_back();
    busy_.erase(refused->fd);
    return refused;
  }

  bool startWorker(bool reserve) ZARVENT_REQUIRES(mutex_) {
    try {
      std::thread([this, reserve] { work(reserve); }).detach();
      ++workers_;
      if (!reserve) ++startingWorkers_;
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // A pool thread: serves requests handed to it, control ones first, and ends after a moment
  // without work. A reserve thread serves control requests only and stays until the stop.
  void work(bool reserve) {
    base::MutexLock lock(mutex_);
    if (!reserve) --startingWorkers_;
    auto pending = [this, reserve]() ZARVENT_REQUIRES(mutex_) {
      return !controlReady_.empty() || (!reserve && !ready_.empty()) || stopping_;
    };
    for (;;) {
      if (reserve) {
        ++idleReserve_;
        while (!pending()) lock.wait(reserveWork_);
        --idleReserve_;
      } else if (!pending()) {
        ++idleWorkers_;
        const auto until = Clock::now() + kWorkerIdle;
        while (!pending() && lock.waitUntil(work_, until)) {
        }
        const bool woken = pending();
        --idleWorkers_;
        if (!woken) break;
      }
      if (stopping_) break;
      std::deque<ConnectionPtr>& queue = controlReady_.empty() ? ready_ : controlReady_;
      if (queue.empty()) continue;
      ConnectionPtr c = std::move(queue.front());
      queue.pop_front();
      // A control request handed to a reserve thread may be taken here first; the request this
      // thread was started or woken for must then still find a thread.
      if (ready_.size() > idleWorkers_ + startingWorkers_) startWorker(false);
      lock.unlock();
      const int fd = c->fd;
      bool back = false;
      try {
        back = answer(*c);
      } catch (const std::exception&) {
        back = false;
      }
      lock.lock();
      busy_.erase(fd);
      if (back && !stopping_) {
        returned_.push_back(std::move(c));
      } else {
        lock.unlock();
        c.reset();
        lock.lock();
        trimDue_ = true;
      }
      lock.unlock();
      wake();
      lock.lock();
    }
    if (--workers_ == 0) workersEnded_.notify_all();
  }

  // Serves the whole request the connection holds; true when the connection goes back to wait
  // for its next request, false when it is to be closed.
  bool answer(Connection& c) {
    auto& message = c.parser->get();
    const bool http11 = message.version() >= 11;
    ++c.served;
    const bool keepAlive = http11 && !c.unread && c.parser->keep_alive() &&
                           c.served < limits_.maxRequestsPerConnection;

    auto request = std::make_shared<HttpRequest>();
    request->method = std::string(view(message.method_string()));
    const std::string_view target = originForm(view(message.target()));
    const size_t question = target.find('?');
    request->path = HttpRequest::decodePath(target.substr(0, question));
    if (request->path.empty()) request->path = "/";
    if (question != std::string_view::npos) {
      request->query = HttpRequest::parseQuery(target.substr(question + 1));
    }
    for (const auto& field : message)
      request->headers.emplace_back(base::toLowerAscii(view(field.name_string())),
                                    view(field.value()));
    if (bodyMethod(request->method)) request->body = std::move(message.body());
    request->clientGone = [watch = c.watch] { return watch->gone(); };
    c.next(0);

    std::optional<HttpReply> answered = dispatch(request);
    if (!answered) return false;
    HttpReply& reply = *answered;
    const bool headOnly = request->method == "HEAD";
    if (reply.stream) {
      const bool gzip = GzipEncoder::applies(*request, reply.contentType);
      return sendStreamed(c, reply, gzip, http11, keepAlive, headOnly);
    }
    std::string type = reply.contentType;
    if (!handler::isAscii(reply.body)) type += "; charset=UTF-8";
    const bool gzip = GzipEncoder::applies(*request, type);
    std::string body = gzip ? GzipEncoder::compress(reply.body) : std::move(reply.body);
    std::string out = head(reply.status, type, gzip, std::to_string(body.size()), false, keepAlive,
                           limits_.maxRequestsPerConnection - c.served);
    if (!headOnly) out += body;
    if (!sendAll(c.fd, out, limits_.writeTimeout)) return false;
    c.idleSince = Clock::now();
    return keepAlive;
  }

  // A streamed reply: chunked for HTTP/1.1, else ended by closing the connection. Each send
  // takes all the source has ready, lent where it lies, and goes out in one gathered write
  // (chunk-size lines and line ends around the pieces); nothing is held back while the source
  // waits. While it waits, the client is watched: a client gone closes the source.
  bool sendStreamed(Connection& c, HttpReply& reply, bool gzip, bool chunked, bool keepAlive,
                    bool headOnly) {
    struct CloseSource {
      handler::BodySource& source;
      ~CloseSource() { source.close(); }
    } closeSource{*reply.stream};
    handler::BodySource& source = *reply.stream;
    if (!chunked) keepAlive = false;
    const std::string top = head(reply.status, reply.contentType, gzip, "", chunked, keepAlive,
                                 limits_.maxRequestsPerConnection - c.served);
    if (headOnly) return sendAll(c.fd, top, limits_.writeTimeout) && keepAlive;
    std::unique_ptr<GzipEncoder> z = gzip ? std::make_unique<GzipEncoder>() : nullptr;
    std::string packed;
    std::vector<handler::BodySource::Piece> pieces;
    std::vector<iovec> out;
    std::vector<std::array<char, 20>> sizeLines;
    bool topSent = false;
    static constexpr char kLineEnd[] = "\r\n";
    static constexpr char kLastChunk[] = "0\r\n\r\n";
    auto add = [&](const char* data, size_t size) {
      if (size > 0) out.push_back({const_cast<char*>(data), size});
    };
    auto frame = [&](const char* data, size_t size) {
      if (size == 0) return;
      if (chunked) {
        sizeLines.emplace_back();
        int n = std::snprintf(sizeLines.back().data(), sizeLines.back().size(), "%zx\r\n", size);
        add(sizeLines.back().data(), static_cast<size_t>(n));
      }
      add(data, size);
      if (chunked) add(kLineEnd, 2);
    };
    // Sends the pieces (compressed first with gzip), the end of the body when `last`.
    auto send = [&](bool last) {
      out.clear();
      sizeLines.clear();
      sizeLines.reserve(pieces.size() + 1);  // the lines must not move once pointed at
      if (!topSent) add(top.data(), top.size());
      topSent = true;
      if (!z) {
        for (const auto& piece : pieces) frame(piece.data, piece.size);
      } else if (last || !pieces.empty()) {  // nothing to flush with the head alone
        packed.clear();
        for (const auto& piece : pieces) z->add(piece.data, piece.size, packed);
        if (last)
          z->finish(packed);
        else
          z->flush(packed);
        frame(packed.data(), packed.size());
      }
      if (last && chunked) add(kLastChunk, sizeof kLastChunk - 1);
      return sendAll(c.fd, out.data(), out.size(), limits_.writeTimeout);
    };
    // A source that makes its bytes on this thread hands over what fills its room as it goes.
    bool flushed = true;
    source.produceHere([&](const std::vector<handler::BodySource::Piece>& ready) {
      pieces = ready;
      flushed = !stopping_ && send(false);
      return flushed;
    });
    if (!flushed) return false;
    bool last = false;
    while (!last) {
      pieces.clear();
      std::ptrdiff_t n = 0;
      for (;;) {
        n = source.lendWithin(pieces, kClientWatchStep);
        if (n != handler::BodySource::kNotYet) break;
        if (stopping_ || c.watch->gone()) return false;
      }
      // The end goes out with the body's last bytes when the source can tell they are the last.
      last = n < 1 || source.ended();
      if (n < 1) pieces.clear();
      if (!send(last)) return false;
      source.giveBack();
    }
    c.idleSince = Clock::now();
    return keepAlive;
  }

  // The handler's reply; none when the handler gave up for a client that left.
  std::optional<HttpReply> dispatch(const std::shared_ptr<HttpRequest>& request);

  HttpServer& owner_;
  const Limits& limits_;
  const std::chrono::milliseconds readTimeout_;
  int listener_ = -1;
  std::atomic<int> boundPort_{0};
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::list<ConnectionPtr> idle_;     // the accepting thread's; the longest idle first
  Clock::time_point acceptAgain_;     // the accepting thread's: no accepts before
  Clock::time_point lastEvent_;       // the accepting thread's: the last accept, read or return
  std::atomic<bool> trimDue_{false};  // connections ended since memory was last given back

  base::Mutex mutex_;  // the pool's tables that follow
  std::condition_variable work_;
  std::condition_variable workersEnded_;
  std::condition_variable reserveWork_;
  // Requests complete, for the pool.
  std::deque<ConnectionPtr> ready_ ZARVENT_GUARDED_BY(mutex_);
  // Requests for control routes, served first.
  std::deque<ConnectionPtr> controlReady_ ZARVENT_GUARDED_BY(mutex_);
  // Served, back to wait for their next request.
  std::deque<ConnectionPtr> returned_ ZARVENT_GUARDED_BY(mutex_);
  std::set<int> busy_ ZARVENT_GUARDED_BY(mutex_);  // sockets of connections in the pool
  size_t workers_ ZARVENT_GUARDED_BY(mutex_) = 0;
  size_t idleWorkers_ ZARVENT_GUARDED_BY(mutex_) = 0;
  // Started, not yet looking for work.
  size_t startingWorkers_ ZARVENT_GUARDED_BY(mutex_) = 0;
  size_t idleReserve_ ZARVENT_GUARDED_BY(mutex_) = 0;

  std::mutex joinMutex_;
  std::thread poller_;
};

std::optional<HttpReply> HttpServer::Impl::dispatch(const std::shared_ptr<HttpRequest>& request) {
  HttpReply reply;
  try {
    const Route* route = owner_.findEntry(request->path);
    static const handler::RouteResource kNoRoute{};
    const HandlerFactory& factory = route ? route->factory : owner_.notFound_;
    if (!factory) throw std::logic_error("no handler for " + request->path);
    std::shared_ptr<handler::DefaultResponder> responder = factory();
    const handler::RouteResource& resource = route ? route->resource : kNoRoute;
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
  } catch (const handler::ClientLeft&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    reply = HttpReply::text(500, "text/plain", describeFailure(e));
  } catch (...) {
    reply = HttpReply::text(500, "text/plain", "unknown failure");
  }
  return reply;
}

HttpServer::HttpServer(int port, std::chrono::milliseconds readTimeout)
    : HttpServer(port, readTimeout, Limits()) {}

HttpServer::HttpServer(int port, std::chrono::milliseconds readTimeout, Limits limits)
    : port_(port), limits_(limits), impl_(std::make_unique<Impl>(*this, readTimeout)) {}

HttpServer::~HttpServer() {
  stop();
  impl_.reset();
}

void HttpServer::addRoute(std::string path, HandlerFactory factory, handler::Agent* server,
                          bool control) {
  routes_.push_back({handler::RouteResource{std::move(path), server}, std::move(factory), control});
}

void HttpServer::setNotFound(HandlerFactory factory) { notFound_ = std::move(factory); }

const HttpServer::Route* HttpServer::findEntry(const std::string& path) const {
  const std::string_view wanted = strip(path);
  for (const Route& route : routes_) {
    if (strip(route.resource.path) == wanted) return &route;
  }
  return nullptr;
}

const handler::RouteResource* HttpServer::findRoute(const std::string& path) const {
  const Route* route = findEntry(path);
  return route ? &route->resource : nullptr;
}

bool HttpServer::isControl(const std::string& path) const {
  const Route* route = findEntry(path);
  return route && route->control;
}

void HttpServer::start() { impl_->startListening(); }

bool HttpServer::isAlive() const { return impl_ && impl_->alive(); }

int HttpServer::port() const {
  const int bound = impl_ ? impl_->boundPort() : 0;
  return bound != 0 ? bound : port_;
}

void HttpServer::stop() {
  if (impl_) impl_->stopAll();
}

void HttpServer::awaitTermination() {
  if (impl_) impl_->joinListener();
}

}  // namespace zarvent::agent::server
