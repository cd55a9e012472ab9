// What the HTTP server refuses and how long it waits, over real sockets: bodies and heads over
// their limits, unreadable lengths, slow senders, the connection cap, HTTP/1.0 clients, clients
// that leave while a streamed reply waits, and a burst of idle connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/HttpServer.h"
#include "agent/server/PauseGate.h"
#include "json/Reader.h"
#include "support/AgentProcess.h"
#include "support/FunctionHandler.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;
using handler::BodySource;
using handler::HttpReply;
using handler::RequestPtr;
using handler::RouteResource;
using Clock = std::chrono::steady_clock;
using zarvent::testing::answer;
using zarvent::testing::connectTo;
using zarvent::testing::receiveAll;

// MSG_NOSIGNAL turns a write to a connection the server has already closed into a plain error
// instead of a SIGPIPE that would end the test process. The result is ignored, since a refusal may
// arrive before all of the text is sent; callers judge by the reply.
void sendText(int fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// True when the peer has closed the connection (reading gives the end) within `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms keeps the overrun past `limit` to about one slice.
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A reset counts as closed just like an orderly end. Bytes that arrive are read and dropped,
    // so a reply that matters must be read before this is called.
    if (n <= 0) return true;
  }
  return false;
}

// Gives 0 for an empty reply or one that does not start with an HTTP/1.1 status line, so a
// comparison with a real status fails cleanly. The prefix is nine characters long: "HTTP/1.1 413
// ..." gives 413.
int statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

// Everything after the first blank line as it came over the wire: chunk framing is not removed.
// Empty when the head never ended.
std::string bodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  // The limits go into the server's constructor, so a test fills them in before it calls this.
  // Tests that need a streamed route build `server_` themselves instead.
  void start(HttpServer::Limits limits = {}) {
    server_ = std::make_unique<HttpServer>(0, 5s, limits);
    server_->addRoute("/echo", answer([this](const RequestPtr& request) {
                        // Counts the requests that got as far as a handler. Tests of refusals
                        // expect 0 here, which a look at the status alone could not prove.
                        ++echoed_;
                        return HttpReply::text(200, "text/plain", request->body);
                      }),
                      nullptr);
    server_->addRoute(
        "/ping", answer([](const RequestPtr&) { return HttpReply::text(200, "text/plain", "OK"); }),
        nullptr);
    server_->addRoute("/parked", answer([this](const RequestPtr&) {
                        // Blocks while the gate is paused, so a test can keep a connection busy
                        // for as long as it likes and let it go with resume().
                        gate_.waitForUnpause();
                        return HttpReply::text(200, "text/plain", "data");
                      }),
                      nullptr);
    server_->setNotFound(
        answer([](const RequestPtr&) { return HttpReply::text(404, "text/plain", "none"); }));
    server_->start();
  }
  // One connection per call. Requests that are meant to be served carry "Connection: close", so
  // that the reply ends with the connection; refused ones are closed by the server anyway.
  std::string exchange(const std::string& bytes) {
    int fd = connectTo(port());
    EXPECT_GE(fd, 0);
    sendText(fd, bytes);
    std::string reply = receiveAll(fd);
    ::close(fd);
    return reply;
  }
  // A refusal: the status, a JSON status reply naming it, and the connection closed.
  void expectRefusal(const std::string& reply, int status, const std::string& inMessage) {
    EXPECT_EQ(statusOf(reply), status) << reply.substr(0, 300);
    EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    // A strict parse of all that follows the head also fails when a second reply comes after the
    // refusal.
    json::Value v = json::parseDocument(bodyOf(reply), json::ReadMode::STRICT);
    EXPECT_EQ(v.asObject().find("status")->asInt(), status);
    const std::string& message = v.asObject().find("message")->asString();
    EXPECT_NE(message.find(inMessage), std::string::npos) << message;
    // No C++ type or exception name may reach the client in the message.
    EXPECT_EQ(reply.find("std::"), std::string::npos) << reply;
  }

  // The system's choice of port, so no other process can hold it.
  int port() const { return server_->port(); }
  // Declared before `server_`, and so destroyed after it: the handlers reach the gate and the
  // counter through `this` as long as the server exists.
  PauseGate gate_;
  // Atomic because handlers raise it on the server's threads while the test reads it on its own.
  std::atomic<int> echoed_{0};
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpLimitsTest, BodiesOverTheCapAreRefusedBeforeTheyAreRead) {
  HttpServer::Limits limits;
  limits.maxBody = 1000;
  start(limits);
  // Declared too large: refused from the head alone, though hardly any of the body is sent.
  std::string declared =
      exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 629145600\r\n\r\nabc");
  expectRefusal(declared, 413, "1000");
  // Chunked: reading stops at the cap.
  std::string chunks = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk size is hexadecimal: 64 stands for the 100 bytes that follow. Twenty chunks make
  // 2,000 bytes, twice the cap, while no single chunk comes near it.
  for (int i = 0; i < 20; ++i) chunks += "64\r\n" + std::string(100, 'y') + "\r\n";
  chunks += "0\r\n\r\n";
  expectRefusal(exchange(chunks), 413, "1000");
  EXPECT_EQ(echoed_, 0);
  // At the cap it is served.
  std::string full = exchange(
      "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" +
      std::string(1000, 'z'));
  EXPECT_EQ(statusOf(full), 200);
  EXPECT_EQ(bodyOf(full), std::string(1000, 'z'));
}

TEST_F(HttpLimitsTest, DefaultBodyCapIsSixteenMebibytes) {
  start();
  EXPECT_EQ(server_->limits().maxBody, 16u * 1024 * 1024);
  // 16777217 is one byte over 16 * 1024 * 1024, and the message has to name the cap itself, not
  // the length sent.
  expectRefusal(exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n\r\n"), 413,
                "16777216");
}

TEST_F(HttpLimitsTest, UnreadableContentLengthsAreA400NamingTheHeader) {
  start();
  // A sign, an exponent, letters, a fraction, trailing text and a list: a lenient parser could
  // read a number from the start of several of these, such as 1 from "1x".
  for (const char* length : {"-5", "1e3", "abc", "1.5", "1x", "5, 6"}) {
    std::string reply = exchange(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: ") +
                                 length + "\r\n\r\nGET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    expectRefusal(reply, 400, "Content-Length");
    EXPECT_NE(bodyOf(reply).find(length), std::string::npos) << reply;
    // The search starts at offset 5, past the refusal's own "HTTP/1.1". Another match would be the
    // answer to the GET /ping sent behind the bad length, as if the body had been taken for empty.
    EXPECT_EQ(reply.find("HTTP/1.1", 5), std::string::npos) << reply;  // nothing after it served
  }
  EXPECT_EQ(echoed_, 0);
}

TEST_F(HttpLimitsTest, HeadsOverTheirLimitsAreRefusedAndTheConnectionEnds) {
  start();
  std::string fields = "GET /ping HTTP/1.1\r\nHost: x\r\n";
  // With Host these are 101 fields, one more than allowed.
  for (int i = 0; i < 100; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  // Every line within its own limit, all of them together over the head's.
  std::string manyLines;
  // Forty lines of about 2,008 bytes come to some 80,000, over the 65,536 allowed for the head.
  for (int i = 0; i < 40; ++i)
    manyLines += "X-L" + std::to_string(i) + ": " + std::string(2000, 'l') + "\r\n";
  struct Case {
    std::string head;
    int status;
    const char* inMessage;
  } cases[] = {
      {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "request line"},
      // Read no further than the head's cap: a long field line is a head over it.
      {"GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n", 431,
       "request head longer than 65536 bytes"},
      {fields + "\r\n", 431, "100 header fields"},
      {"GET /ping HTTP/1.1\r\nHost: x\r\n" + manyLines + "\r\n", 431, "request head longer"},
      // Refused while it is still arriving: no end of the head is needed.
      {"GET /" + std::string(70 * 1024, 'a'), 414, "request line"},
  };
  for (const auto& c : cases) expectRefusal(exchange(c.head), c.status, c.inMessage);
  // A hundred fields are fine.
  std::string hundred = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  // 98 fields plus Host and Connection make exactly 100.
  for (int i = 0; i < 98; ++i) hundred += "X-F" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(statusOf(exchange(hundred + "\r\n")), 200);
}

TEST_F(HttpLimitsTest, SlowHeadsAndIdleConnectionsAreClosedAtTheirDeadlines) {
  HttpServer::Limits limits;
  // Bytes sent 200 ms apart never reach the idle time-out of 800 ms, so only the head's deadline
  // can end the slow connection.
  limits.headDeadline = 1500ms;
  limits.idleTimeout = 800ms;
  start(limits);
  // One byte every 200 ms would take 4 s for this head: it is cut off at its deadline.
  int slow = connectTo(port());
  const std::string request = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  auto began = Clock::now();
  bool closed = false;
  for (char ch : request) {
    // closedWithin() is also the pause between two bytes. A failed send means that the server has
    // already gone.
    if (::send(slow, &ch, 1, MSG_NOSIGNAL) != 1 || closedWithin(slow, 200ms)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed || closedWithin(slow, 2s));
  EXPECT_LT(Clock::now() - began, 3500ms);
  ::close(slow);
  // A connection that sends nothing goes after the idle time-out, also between requests.
  int idle = connectTo(port());
  EXPECT_TRUE(closedWithin(idle, 3s));
  ::close(idle);
  int kept = connectTo(port());
  sendText(kept, request);
  // Reading stops after 300 ms, before the idle time-out of 800 ms, so the connection is still
  // open here and its closing is seen below.
  std::string first = receiveAll(kept, 300ms);
  EXPECT_EQ(statusOf(first), 200);
  EXPECT_NE(first.find("Connection: Keep-Alive"), std::string::npos) << first;
  EXPECT_TRUE(closedWithin(kept, 3s));
  ::close(kept);
}

TEST_F(HttpLimitsTest, ABodyTooSlowIsCutOffWith408AndNeverServed) {
  HttpServer::Limits limits;
  // At one byte per 50 ms, about six of the 1,000 declared bytes arrive before this deadline.
  limits.bodyDeadline = 300ms;
  start(limits);
  int fd = connectTo(port());
  sendText(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nx");
  // A byte every 50 ms keeps within the pause allowed, not within the deadline.
  std::string reply;
  char buffer[4096];
  // Only the server ends this loop, by closing. The poll paces the bytes and picks up the refusal
  // as soon as it comes.
  for (;;) {
    ::send(fd, "y", 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  expectRefusal(reply, 408, "body");
  EXPECT_EQ(echoed_, 0);
}

TEST_F(HttpLimitsTest, AtTheCapTheLongestIdleConnectionGivesWayAndOnlyBusyOnesGet503) {
  HttpServer::Limits limits;
  limits.maxConnections = 6;
  start(limits);
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(connectTo(port()));
    // The gaps give the connections clearly different idle times, so that `idle.front()` is the
    // one that must give way.
    std::this_thread::sleep_for(20ms);
  }
  // A seventh with a request is served: the oldest idle one was closed for it.
  EXPECT_EQ(statusOf(exchange("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), 200);
  EXPECT_TRUE(closedWithin(idle.front(), 2s));
  for (int fd : idle) ::close(fd);

  // Every connection busy with a request: the newest is refused.
  gate_.pause();
  std::vector<int> busy;
  for (int i = 0; i < 6; ++i) {
    busy.push_back(connectTo(port()));
    sendText(busy.back(), "GET /parked HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Time for the server to read all six requests. A connection still counted as idle would give
  // way to the next one, and no 503 would be sent.
  std::this_thread::sleep_for(300ms);
  expectRefusal(exchange("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"), 503, "busy");
  // The parked handlers return only after this, so it has to come before their replies are read.
  // Each of the six must still get its 200: the refusal cost them nothing.
  gate_.resume();
  for (int fd : busy) {
    EXPECT_EQ(statusOf(receiveAll(fd, 500ms)), 200);
    ::close(fd);
  }
}

// Waits forever unless closed; counts its closes.
class WaitingSource : public BodySource {
 public:
  explicit WaitingSource(std::atomic<int>& closes) : closes_(closes) {}
  // The server has to stream through readWithin(); a blocking read() would leave it no chance to
  // notice that the client left.
  std::ptrdiff_t read(char*, std::size_t) override {
    ADD_FAILURE() << "read() would wait without end";
    return 0;
  }
  // The first call delivers one byte, so the reply visibly starts. Later calls use up the whole
  // wait and report kNotYet, which hands control back to the server between waits.
  std::ptrdiff_t readWithin(char* buffer, std::size_t, std::chrono::milliseconds wait) override {
    if (!sent_) {
      sent_ = true;
      buffer[0] = '[';
      return 1;
    }
    std::this_thread::sleep_for(wait);
    return kNotYet;
  }
  void close() override { ++closes_; }

 private:
  std::atomic<int>& closes_;
  bool sent_ = false;
};

TEST_F(HttpLimitsTest, AStreamedReplyThatWaitsClosesItsSourceWhenTheClientLeaves) {
  std::atomic<int> closes{0};
  server_ = std::make_unique<HttpServer>(0);
  server_->addRoute("/wait", answer([&closes](const RequestPtr&) {
                      return HttpReply::streamed(200, "application/json",
                                                 std::make_shared<WaitingSource>(closes));
                    }),
                    nullptr);
  server_->setNotFound(
      answer([](const RequestPtr&) { return HttpReply::text(404, "text/plain", ""); }));
  server_->start();
  int fd = connectTo(port());
  sendText(fd, "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = receiveAll(fd, 500ms);
  // After the blank line that ends the head comes a chunk of size 1 holding "[": the byte went out
  // by itself, without waiting for more data.
  EXPECT_NE(got.find("\r\n1\r\n[\r\n"), std::string::npos) << got;
  std::this_thread::sleep_for(500ms);
  // A source that has nothing to give yet is not closed while its client stays.
  EXPECT_EQ(closes, 0);
  ::close(fd);
  auto left = Clock::now();
  while (closes == 0 && Clock::now() - left < 5s) std::this_thread::sleep_for(10ms);
  // Exactly one close: a second one on the way out would count as well.
  EXPECT_EQ(closes, 1);
  EXPECT_LT(Clock::now() - left, 2s);
}

TEST_F(HttpLimitsTest, AnHttp10ClientGetsAPlainBodyAndTheConnectionCloses) {
  server_ = std::make_unique<HttpServer>(0);
  server_->addRoute("/stream", answer([](const RequestPtr&) {
                      // Three reads of two bytes, then 0 for the end, give "ababab". Each request
                      // gets a source of its own, so the count starts afresh.
                      struct Pieces : BodySource {
                        int left = 3;
                        std::ptrdiff_t read(char* b, std::size_t) override {
                          if (left-- <= 0) return 0;
                          b[0] = 'a';
                          b[1] = 'b';
                          return 2;
                        }
                      };
                      return HttpReply::streamed(200, "application/json",
                                                 std::make_shared<Pieces>());
                    }),
                    nullptr);
  server_->addRoute(
      "/ping", answer([](const RequestPtr&) { return HttpReply::text(200, "text/plain", "OK"); }),
      nullptr);
  server_->setNotFound(
      answer([](const RequestPtr&) { return HttpReply::text(404, "text/plain", ""); }));
  server_->start();
  for (const char* path : {"/stream", "/ping"}) {
    int fd = connectTo(port());
    sendText(fd, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
    auto began = Clock::now();
    std::string reply = receiveAll(fd, 3000ms);
    // receiveAll() may wait 3 s, so a return within 2 s shows that the connection was really
    // closed.
    EXPECT_LT(Clock::now() - began, 2s) << path;  // closed by the server, not by waiting
    // HTTP/1.0 knows no chunked coding; the end of the connection marks the end of the streamed
    // body.
    EXPECT_EQ(reply.find("Transfer-Encoding"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(bodyOf(reply), std::string(path) == "/stream" ? "ababab" : "OK") << reply;
    ::close(fd);
  }
}

TEST_F(HttpLimitsTest, ListensOnIpv6AndIpv4) {
  start();
  int v4 = connectTo(port());
  ASSERT_GE(v4, 0);
  ::close(v4);
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Creating an IPv6 socket can succeed on a host without an IPv6 address, so the probe also binds
  // to the loopback address, with port 0 for any free port.
  bool hasIpv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) ::close(probe);
  // The IPv4 part has already been checked by now; only the IPv6 part is skipped.
  if (!hasIpv6) GTEST_SKIP() << "no IPv6 loopback on this host";
  int v6 = connectTo(port(), true);
  ASSERT_GE(v6, 0);
  sendText(v6, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(bodyOf(receiveAll(v6)), "OK");
  ::close(v6);
}

TEST(HttpBurstTest, TwoThousandIdleConnectionsGetThroughAndPingStillAnswers) {
  zarvent::testing::AgentProcess agent;
  std::atomic<bool> done{false};
  std::atomic<int> slowPings{0}, pings{0};
  // Pings run alongside the burst, so a server held up by accepting connections shows as a slow
  // ping. A ping without a reply counts as slow too.
  std::thread pinger([&] {
    while (!done) {
      auto began = Clock::now();
      auto reply = agent.get("/ping");
      if (!reply || Clock::now() - began > 1s) ++slowPings;
      ++pings;
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<int> fds;
  int stalled = 0;
  for (int i = 0; i < 2000; ++i) {
    auto began = Clock::now();
    int fd = connectTo(agent.port());
    // A handshake dropped for a full backlog is retried after a second at the earliest.
    if (fd < 0 || Clock::now() - began > 900ms) ++stalled;
    // The sockets stay open until the checks are over, so the idle connections pile up instead of
    // replacing each other.
    if (fd >= 0) fds.push_back(fd);
  }
  // Keeps the pinger measuring for a while after the last connection was made.
  std::this_thread::sleep_for(500ms);
  done = true;
  pinger.join();
  EXPECT_EQ(stalled, 0);
  // Without at least one ping, the zero expected for slow ones would prove nothing.
  EXPECT_GT(pings, 0);
  EXPECT_EQ(slowPings, 0);
  for (int fd : fds) ::close(fd);
  auto after = agent.get("/ping");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "OK");
}

}  // namespace
}  // namespace zarvent::agent::server
