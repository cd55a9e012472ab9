// A reply pipe served by the real HTTP server, whose blocks go to the socket as they lie: the
// body is the writer's bytes in every way of sending it.
#include "agent/server/piped/PipeBodySource.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/HttpServer.h"
#include "agent/server/IOException.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "support/AgentProcess.h"
#include "support/FunctionHandler.h"
#include "support/Gunzip.h"

namespace zarvent::agent::server::piped {
namespace {

using namespace std::chrono_literals;
using handler::HttpReply;
using handler::RequestPtr;

// JSON-like text in writes of record size and of more than a block and the whole ring.
std::string body() {
  std::string s = "[\n";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) s += ",\n";
    size_t size = i % 500 == 7 ? 200'000 : i % 1000 == 9 ? PipeBuffer::SIZE + 3 : 40 + i % 300;
    s += "{\"n\":" + std::to_string(i) + ",\"v\":\"" +
         std::string(size, static_cast<char>('a' + i % 26)) + "\"}";
  }
  return s + "\n]";
}

class PipeBodySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addPipe("/pipe", 10'000, [this](ParserPipedOutputStream& out) { write(out); });
    // The pipe's own time-out is far beyond the test's wait: only the client leaving ends it.
    addPipe("/endless", ParserPipedStream::LOG_RECORDS_TIMEOUT_MS,
            [this](ParserPipedOutputStream& out) { writeUntilRefused(out); });
    addPipeMadeBySender("/here", [this](ParserPipedOutputStream& out) { write(out); });
    addPipeMadeBySender("/endless-here",
                        [this](ParserPipedOutputStream& out) { writeUntilRefused(out); });
    addPipeMadeBySender("/held-here", [this](ParserPipedOutputStream& out) {
      held_.wait();
      write(out);
    });
    server_->setNotFound(zarvent::testing::answer(
        [](const RequestPtr&) { return HttpReply::text(404, "text/plain", ""); }));
    server_->start();
  }
  void TearDown() override {
    server_.reset();
    std::lock_guard hold(mutex_);
    for (std::thread& t : writers_) t.join();
  }
  // A route whose reply is a pipe that `writer` fills on a thread of its own.
  void addPipe(const std::string& path, int32_t timeoutMs,
               std::function<void(ParserPipedOutputStream&)> writer) {
    server_->addRoute(path, zarvent::testing::answer([this, timeoutMs, writer](const RequestPtr&) {
                        ParserPipedStream pipe(timeoutMs);
                        std::lock_guard hold(mutex_);
                        writers_.emplace_back([writer, out = pipe.output()] { writer(*out); });
                        return HttpReply::streamed(200, "application/json",
                                                   std::make_shared<PipeBodySource>(pipe.input()));
                      }),
                      nullptr);
  }
  // A route whose reply's pipe `writer` fills on the thread that sends the reply.
  void addPipeMadeBySender(const std::string& path,
                           std::function<void(ParserPipedOutputStream&)> writer) {
    server_->addRoute(path, zarvent::testing::answer([this, writer](const RequestPtr&) {
                        ParserPipedStream pipe(10'000);
                        auto made = [this, writer, out = pipe.output(),
                                     handler = std::this_thread::get_id()] {
                          if (std::this_thread::get_id() != handler) ++writersElsewhere_;
                          writer(*out);
                        };
                        return HttpReply::streamed(
                            200, "application/json",
                            std::make_shared<PipeBodySource>(pipe.input(), std::move(made)));
                      }),
                      nullptr);
  }
  // Writes records until the pipe refuses them: however much the sockets buffer, the writer is
  // still writing when the client leaves. The bound only keeps a broken pipe from running on.
  void writeUntilRefused(ParserPipedOutputStream& out) {
    const std::string record = ",\n{\"v\":\"" + std::string(1000, 'r') + "\"}";
    try {
      out.write("[", 0, 1);
      for (size_t written = 0; written < (size_t{1} << 30); written += record.size())
        out.write(record.data(), 0, static_cast<int32_t>(record.size()));
      out.close();
    } catch (const IOException&) {
      ++failedWrites_;
    }
  }
  // Writes the body in its records' pieces; a reader gone ends it.
  void write(ParserPipedOutputStream& out) {
    try {
      const std::string& b = body_;
      for (size_t at = 0; at < b.size();) {
        size_t end = b.find(",\n", at + 1);
        if (end == std::string::npos) end = b.size();
        out.write(b.data(), static_cast<int32_t>(at), static_cast<int32_t>(end - at));
        at = end;
      }
      out.close();
    } catch (const IOException&) {
      ++failedWrites_;
    }
  }
  // A client socket with the socket option `option` set to `value` before it connects, that
  // has sent `request`; -1 when a step failed (the failure is recorded).
  template <typename T>
  int sendRaw(const std::string& request, int option, const T& value) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0 &&
                      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(request.size());
    EXPECT_TRUE(sent) << request;
    if (!sent && fd >= 0) ::close(fd);
    return sent ? fd : -1;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(20s);
    return c;
  }

  const std::string body_ = body();
  // The system's choice of port, so no other process can hold it.
  int port() const { return server_->port(); }
  std::unique_ptr<HttpServer> server_ = std::make_unique<HttpServer>(0);
  std::mutex mutex_;
  std::vector<std::thread> writers_;
  std::atomic<int> failedWrites_{0};
  std::atomic<int> writersElsewhere_{0};  // writers made by the sender not on its thread
  std::promise<void> release_;
  std::shared_future<void> held_ = release_.get_future().share();  // what "/held-here" waits for
};

// Waits up to 60 s for `count` to reach `wanted`.
bool reaches(const std::atomic<int>& count, int wanted) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (count < wanted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  return count >= wanted;
}

TEST_F(PipeBodySourceTest, ChunkedBodyIsTheWritersBytesInChunksOfABlockAtMost) {
  auto plain = client();
  plain.set_decompress(false);
  auto reply = plain.Get("/pipe");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(reply->body == body_);

  std::string wire = zarvent::testing::rawExchange(
      port(), "GET /pipe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000ms);
  const zarvent::testing::Dechunked chunks = zarvent::testing::dechunk(wire);
  EXPECT_TRUE(chunks.wellFramed);
  EXPECT_LE(chunks.largestChunk, static_cast<size_t>(PipeBuffer::BLOCK));
  EXPECT_TRUE(chunks.body == body_);
}

TEST_F(PipeBodySourceTest, GzipAndHttp10BodiesAreTheWritersBytes) {
  auto packed = client();
  packed.set_decompress(false);
  auto reply = packed.Get("/pipe", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  EXPECT_TRUE(zarvent::testing::gunzip(reply->body) == body_);

  std::string wire = zarvent::testing::rawExchange(port(), "GET /pipe HTTP/1.0\r\n\r\n", 5000ms);
  size_t at = wire.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(wire.substr(0, at).find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(wire.substr(0, at).find("Connection: close"), std::string::npos);
  EXPECT_TRUE(wire.substr(at + 4) == body_);
  EXPECT_EQ(failedWrites_, 0);
}

// A client that leaves in the middle of the reply closes the pipe: its writer, waiting on a
// full ring on a pool thread or writing on the sending thread, stops with "Pipe closed" instead
// of waiting for a reader that never comes.
TEST_F(PipeBodySourceTest, AClientThatLeavesReleasesTheWriter) {
  for (const char* route : {"/endless", "/endless-here"}) {
    failedWrites_ = 0;
    // A small receive window keeps what the kernel buffers for the client small.
    const int fd =
        sendRaw("GET " + std::string(route) + " HTTP/1.1\r\nHost: x\r\n\r\n", SO_RCVBUF, 4096);
    ASSERT_GE(fd, 0) << route;
    char some[1000];
    ASSERT_GT(::recv(fd, some, sizeof some, 0), 0) << route;
    ::close(fd);
    EXPECT_TRUE(reaches(failedWrites_, 1)) << route;
    EXPECT_EQ(failedWrites_, 1) << route;
  }
}

// Made on the sending thread, a body larger than the ring goes out as the ring fills, in every
// way of sending it.
TEST_F(PipeBodySourceTest, AWriterOnTheSendingThreadGivesTheWritersBytes) {
  auto plain = client();
  plain.set_decompress(false);
  auto reply = plain.Get("/here");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(reply->body == body_);
  reply = plain.Get("/here", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  EXPECT_TRUE(zarvent::testing::gunzip(reply->body) == body_);

  std::string wire = zarvent::testing::rawExchange(
      port(), "GET /here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000ms);
  const zarvent::testing::Dechunked chunks = zarvent::testing::dechunk(wire);
  EXPECT_TRUE(chunks.wellFramed);
  EXPECT_LE(chunks.largestChunk, static_cast<size_t>(PipeBuffer::BLOCK));
  EXPECT_TRUE(chunks.body == body_);
  wire = zarvent::testing::rawExchange(port(), "GET /here HTTP/1.0\r\n\r\n", 5000ms);
  const size_t at = wire.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(wire.substr(at + 4) == body_);
  EXPECT_EQ(failedWrites_, 0);
  EXPECT_EQ(writersElsewhere_, 0);
}

// A body made on the sending thread may take long to begin (a filter over a long backlog): its
// head goes out before the writer writes anything.
TEST_F(PipeBodySourceTest, AWriterOnTheSendingThreadIsPrecededByTheHead) {
  const timeval bound{60, 0};  // a bound for a broken server only: the head comes at once
  const int fd = sendRaw("GET /held-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                         SO_RCVTIMEO, bound);
  ASSERT_GE(fd, 0);
  std::string wire;
  char some[65536];
  while (wire.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, some, sizeof some, 0);
    if (n <= 0) break;
    wire.append(some, static_cast<size_t>(n));
  }
  const std::string beforeTheBody = wire;
  release_.set_value();
  for (ssize_t n; (n = ::recv(fd, some, sizeof some, 0)) > 0;)
    wire.append(some, static_cast<size_t>(n));
  ::close(fd);
  ASSERT_TRUE(beforeTheBody.ends_with("\r\n\r\n")) << beforeTheBody;
  const zarvent::testing::Dechunked chunks = zarvent::testing::dechunk(wire);
  EXPECT_TRUE(chunks.wellFramed);
  EXPECT_TRUE(chunks.body == body_);
}

// A reply closed before it is sent still runs its writer, which finds the pipe closed.
TEST_F(PipeBodySourceTest, AReplyClosedUnsentRunsItsWriterAgainstAClosedPipe) {
  ParserPipedStream pipe(10'000);
  PipeBodySource source(pipe.input(), [this, out = pipe.output()] { write(*out); });
  source.close();
  EXPECT_EQ(failedWrites_, 1);
  source.close();  // once only
  EXPECT_EQ(failedWrites_, 1);
}

}  // namespace
}  // namespace zarvent::agent::server::piped
