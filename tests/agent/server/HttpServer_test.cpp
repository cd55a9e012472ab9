/*
 * Runs the server for real on a loopback port and checks what a client, or a raw socket exchange,
 * gets back. A test registers its routes on the fixture's server, calls start() and then sends
 * requests. Handlers and body sources work on the server's threads while the checks run on the
 * test's thread, so what they share is an atomic, a promise, a gate or state under a mutex.
 * Streaming is tested through two scripted sources, one that counts out bytes and one that stops
 * at set points.
 */
#include "agent/server/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/server/PauseGate.h"
#include "support/AgentProcess.h"
#include "support/FunctionHandler.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;
using handler::BodySource;
using handler::HttpReply;
using handler::RequestPtr;
using handler::RouteResource;
using zarvent::testing::answer;

// Body and type are captured by value, since the handler runs long after the arguments of this
// call are gone.
HttpServer::HandlerFactory text(std::string body, std::string type = "text/plain") {
  return answer([body, type](const RouteResource&, const RequestPtr&) {
    return HttpReply::text(200, type, body);
  });
}

// The source is closed by the connection thread once the reply is out, which may be just after
// the client has the last byte.
bool closedSoon(const std::atomic<bool>& closed) {
  // 500 rounds of 10 ms give the connection thread about five seconds; a flag that is already set
  // costs no wait.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(10ms);
  return closed;
}

// Hands out `total` bytes of 'x' in pieces of at most `piece`, then the end.
class CountingSource : public BodySource {
 public:
  CountingSource(size_t total, size_t piece, std::atomic<bool>& closed)
      : left_(total), piece_(piece), closed_(closed) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    // The smallest of what is left, the piece size and the buffer wins. With 100000 bytes in
    // pieces of 7000 and a large enough buffer, that is 14 full reads, one of 2000, and then 0,
    // which means the end.
    size_t n = std::min({left_, piece_, size});
    std::fill(buffer, buffer + n, 'x');
    left_ -= n;
    return static_cast<std::ptrdiff_t>(n);
  }
  void close() override { closed_ = true; }

 private:
  size_t left_;
  size_t piece_;
  // Owned by the test and set from a server thread, hence atomic. It must outlive the source, and
  // waiting in closedSoon() before the test returns sees to that.
  std::atomic<bool>& closed_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Called after the test has added its routes; the not-found handler is also in place before the
  // first connection can arrive.
  void start() {
    server_->setNotFound(text("none"));
    server_->start();
  }
  // Each call gives a new client, and so a connection of its own. Decompression is off so that a
  // test sees the body as it was sent, and the read timeout turns a server that never answers into
  // an empty result instead of a hung test.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(10s);
    c.set_decompress(false);
    return c;
  }
  // The system's choice of port, so no other process can hold it.
  int port() const { return server_->port(); }
  // Port 0 asks the system for a free port. gtest builds a new fixture for each test, so no route
  // carries over from one test to the next.
  std::unique_ptr<HttpServer> server_ = std::make_unique<HttpServer>(0);
};

// One slash is dropped from each end of both the route and the requested path, and the rest must
// be equal, case included. "/ping//" becomes "ping/" and finds nothing, while "//" becomes empty,
// just as the route "/" does.
TEST_F(HttpServerTest, RouteRulesStripOneSlashEachSideAndMatchExactly) {
  server_->addRoute("/", text("root"), nullptr);
  server_->addRoute("/ping", text("ping"), nullptr);
  server_->addRoute("config/", text("config"), nullptr);
  server_->addRoute("/ping", text("second ping"), nullptr);
  struct Case {
    const char* path;
    const char* route;  // nullptr: not found
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/ping", "/ping"},
      {"/ping/", "/ping"},
      {"ping", "/ping"},
      {"/PING", nullptr},
      {"//ping", nullptr},
      {"/ping//", nullptr},
      {"/config", "config/"},
      {"/pingx", nullptr},
      {"//", "/"},
  };
  for (const auto& c : cases) {
    // The lookup is asked directly here, before the server is started.
    const RouteResource* route = server_->findRoute(c.path);
    if (c.route == nullptr) {
      EXPECT_EQ(route, nullptr) << c.path;
    } else {
      ASSERT_NE(route, nullptr) << c.path;
      // The route keeps its path as registered: "/config" finds the route whose path still reads
      // "config/".
      EXPECT_EQ(route->path, c.route) << c.path;
    }
  }
  start();
  // The same rule once more over a real connection, with the trailing slash left in the request.
  auto reply = client().Get("/ping/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ping");  // the first of two equal routes wins
}

// The charset is added only when the body holds a non-ASCII character, and for JSON as well as for
// plain text; pure ASCII leaves the type as the handler gave it.
TEST_F(HttpServerTest, NonAsciiTextGetsTheCharset) {
  server_->addRoute("/ascii", text("plain"), nullptr);
  server_->addRoute("/utf8", text("Не найден сервер x"), nullptr);
  server_->addRoute("/json", text("{\"a\":\"ё\"}", "application/json"), nullptr);
  start();
  auto c = client();
  EXPECT_EQ(c.Get("/ascii")->get_header_value("Content-Type"), "text/plain");
  auto utf8 = c.Get("/utf8");
  EXPECT_EQ(utf8->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(utf8->body, "Не найден сервер x");
  EXPECT_EQ(c.Get("/json")->get_header_value("Content-Type"), "application/json; charset=UTF-8");
}

TEST_F(HttpServerTest, StreamedRepliesAreChunkedCompressedOnRequestAndClosed) {
  std::atomic<bool> closed{false};
  // Each request gets a new source, so all three requests below receive the full 100000 bytes, but
  // the sources share one flag. That is why the flag is cleared before a further request.
  server_->addRoute("/stream", answer([&closed](const RouteResource&, const RequestPtr&) {
                      return HttpReply::streamed(
                          200, "application/json",
                          std::make_shared<CountingSource>(100000, 7000, closed));
                    }),
                    nullptr);
  start();
  auto plain = client().Get("/stream");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(plain->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(plain->body, std::string(100000, 'x'));
  EXPECT_TRUE(closedSoon(closed));

  // On the wire: chunks of the pieces, each "<hex size>CRLF<bytes>CRLF", then the last chunk.
  closed = false;
  // "Connection: close" asks the server to end the connection after this reply, so the raw
  // exchange has a definite end.
  std::string wire = zarvent::testing::rawExchange(
      port(), "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const zarvent::testing::Dechunked chunks = zarvent::testing::dechunk(wire);
  EXPECT_TRUE(chunks.wellFramed);
  // A chunk may not exceed the largest piece the source hands out, 7000 bytes.
  EXPECT_LE(chunks.largestChunk, 7000u);
  EXPECT_EQ(chunks.body, std::string(100000, 'x'));
  EXPECT_TRUE(closedSoon(closed));

  closed = false;
  auto decoding = client();
  // This client unpacks the body itself, so the comparison below is with the original bytes, while
  // the header still shows that gzip was used on the wire.
  decoding.set_decompress(true);
  // gzip is named second on purpose: the server has to find it in the list, not just compare the
  // whole header or its first entry.
  auto gzip = decoding.Get("/stream", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip->body, std::string(100000, 'x'));
  EXPECT_TRUE(closedSoon(closed));
}

// Hands out the pieces of a script; a piece of size 0 is a pause: the source waits there until
// the test lets it go on. After the script, the end.
class PausingSource : public BodySource {
 public:
  explicit PausingSource(std::vector<size_t> script) : script_(std::move(script)) {}
  // May block: at a pause it reports the stop, sleeps until goOn() and then hands out the piece
  // after the pause in the same call. A 0 from here is the end of the script.
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The bound is checked first, because next_ stands one past the last entry once the script is
    // used up.
    if (next_ < script_.size() && script_[next_] == 0) {
      paused_ = true;
      changed_.notify_all();
      // Waiting releases the mutex, without which neither waitForPause() nor goOn() could get in.
      // The predicate also covers spurious wake-ups and the source's own notification.
      changed_.wait(lock, [this] { return !paused_; });
      // The pause is consumed only after the release, so readSoon() keeps seeing it until then.
      // The entry after a pause must be a real piece, as take() would return 0 for a second pause
      // and that reads as the end.
      ++next_;
    }
    return take(buffer, size);
  }
  // Never waits for the test. At a pause it returns 0 and leaves next_ alone, so 0 here means only
  // that nothing is ready now; the following read() shows whether that was a pause or the end.
  std::ptrdiff_t readSoon(char* buffer, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ < script_.size() && script_[next_] == 0) return 0;
    return take(buffer, size);
  }
  // False after five seconds without a pause, so a source that is never read fails the test
  // instead of hanging it.
  bool waitForPause() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return paused_; });
  }
  // Clears the flag before returning, so a waitForPause() called right afterwards cannot mistake
  // the old pause for the next one.
  void goOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    changed_.notify_all();
  }

 private:
  // The caller holds mutex_. An entry is used up by one call whatever the buffer size, so the
  // buffer must hold the whole piece for the byte counts of the test to come out.
  std::ptrdiff_t take(char* buffer, std::size_t size) {
    if (next_ >= script_.size()) return 0;
    size_t n = std::min(script_[next_++], size);
    std::fill(buffer, buffer + n, 'x');
    return static_cast<std::ptrdiff_t>(n);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> script_;
  size_t next_ = 0;
  bool paused_ = false;
};

// Pieces of a streamed reply may be gathered into larger sends, but never held back while the
// source waits: the client has every byte handed out before each pause.
TEST_F(HttpServerTest, StreamedPiecesReachTheClientBeforeTheSourceWaits) {
  // One source for the route, kept by the test so that it can steer it. Its script is consumed as
  // it is read, so it serves a single request.
  auto source = std::make_shared<PausingSource>(std::vector<size_t>{16384, 16384, 0, 100, 0, 5});
  server_->addRoute("/stream", answer([source](const RouteResource&, const RequestPtr&) {
                      return HttpReply::streamed(200, "application/json", source);
                    }),
                    nullptr);
  start();
  std::atomic<size_t> received{0};
  // The launch policy matters: a deferred call would not start until get(), and the source would
  // never reach its first pause.
  auto pull = std::async(std::launch::async, [&] {
    return static_cast<bool>(client().Get("/stream", [&](const char*, size_t n) {
      received += n;
      return true;
    }));
  });
  // Waits for at least n bytes but returns the true count, so bytes that come too early fail the
  // comparison too.
  auto receivedSoon = [&](size_t n) {
    for (int i = 0; i < 500 && received < n; ++i) std::this_thread::sleep_for(10ms);
    return received.load();
  };
  ASSERT_TRUE(source->waitForPause());
  // Both pieces of 16384 must have arrived while the source is still stopped; the next stop adds
  // 100, and the end adds 5, for 32873 in all.
  EXPECT_EQ(receivedSoon(32768), 32768u);
  source->goOn();
  ASSERT_TRUE(source->waitForPause());
  EXPECT_EQ(receivedSoon(32868), 32868u);
  source->goOn();
  ASSERT_EQ(pull.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pull.get());
  EXPECT_EQ(received, 32873u);
}

TEST_F(HttpServerTest, EscapingFailureIsAPlainText500) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  server_->addRoute("/fail", answer([](const RouteResource&, const RequestPtr&) -> HttpReply {
                      throw std::runtime_error("Read timed out");
                    }),
                    nullptr);
  start();
  auto reply = client().Get("/fail");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  // The body is the exception's type name, a colon and its message.
  EXPECT_EQ(reply->body, "std::runtime_error: Read timed out");
}

TEST_F(HttpServerTest, RequestViewHasDecodedPathQueryHeadersAndBody) {
  // Carries a copy of the request from the server's thread to the test, so it can be examined
  // after the reply. A promise can be set once, so the route is requested only once.
  std::promise<handler::HttpRequest> seen;
  server_->addRoute("/a b", answer([&seen](const RouteResource&, const RequestPtr& request) {
                      seen.set_value(*request);
                      return HttpReply::text(200, "text/plain", "ok");
                    }),
                    nullptr);
  start();
  // The query keeps order and duplicates, as both x pairs show. "flag" without a sign and "e="
  // both give an empty value, and the encoded blanks around "name" are trimmed after decoding,
  // while the one inside "v w" stays.
  auto reply = client().Post("/a%20b?x=1&x=2&flag&%20name%20=v%20w&e=", {{"X-Test", "T"}},
                             "{\"k\":1}", "application/json");
  ASSERT_TRUE(reply);
  handler::HttpRequest request = seen.get_future().get();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/a b");
  EXPECT_EQ(request.query, (std::vector<std::pair<std::string, std::string>>{
                               {"x", "1"}, {"x", "2"}, {"flag", ""}, {"name", "v w"}, {"e", ""}}));
  // Sent as "X-Test" and found as "x-test": header names are looked up without regard to case.
  ASSERT_NE(request.header("x-test"), nullptr);
  EXPECT_EQ(*request.header("x-test"), "T");
  EXPECT_EQ(request.body, "{\"k\":1}");
}

TEST_F(HttpServerTest, ARequestParkedAtTheGateKeepsNoOtherConnectionWaiting) {
  PauseGate gate;
  // Paused before the server starts, so no /data request can slip through.
  gate.pause();
  server_->addRoute("/data", answer([&gate](const RouteResource&, const RequestPtr&) {
                      gate.waitForUnpause();
                      return HttpReply::text(200, "text/plain", "data");
                    }),
                    nullptr);
  server_->addRoute("/ping", text("OK"), nullptr);
  start();
  std::vector<std::future<httplib::Result>> parked;
  // Twenty separate connections, each holding its handler at the gate; a small fixed set of
  // workers would be used up and /ping would go unanswered.
  for (int i = 0; i < 20; ++i) {
    parked.push_back(std::async(std::launch::async, [this] { return client().Get("/data"); }));
  }
  // Shows that the first request is really held, and gives the others time to arrive.
  EXPECT_EQ(parked.front().wait_for(200ms), std::future_status::timeout);
  auto ping = client().Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "OK");
  // Has to come before the loop, since each get() waits for a reply that the closed gate holds
  // back.
  gate.resume();
  for (auto& p : parked) {
    auto reply = p.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "data");
  }
}

TEST_F(HttpServerTest, StopClosesIdleKeepAliveConnectionsAndTheListener) {
  server_->addRoute("/ping", text("OK"), nullptr);
  start();
  EXPECT_TRUE(server_->isAlive());
  auto c = client();
  // The connection stays open and idle after the reply, so stop() has to close it itself; waiting
  // for the client to leave would break the two-second limit.
  c.set_keep_alive(true);
  ASSERT_TRUE(c.Get("/ping"));
  auto started = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(server_->isAlive());
  // A new client has to connect afresh, so this failure is about the listener and not about the
  // closed connection.
  EXPECT_FALSE(client().Get("/ping"));
}

TEST_F(HttpServerTest, PortInUseFailsToStart) {
  server_->addRoute("/ping", text("OK"), nullptr);
  start();
  // Given the port the first server is listening on at that moment; the failure must surface as an
  // exception from start(), with the second server not alive.
  HttpServer second(port());
  EXPECT_THROW(second.start(), std::runtime_error);
  EXPECT_FALSE(second.isAlive());
}

}  // namespace
}  // namespace zarvent::agent::server
