// A reply pipe served by the real HTTP server, whose blocks go to the socket as they lie: the
// body is the writer's bytes in every way of sending it.
#include "agent/server/piped/PipeBodySource.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    server_->addRoute("/pipe", zarvent::testing::answer([this](const RequestPtr&) {
                        ParserPipedStream pipe(10'000);
                        std::lock_guard hold(mutex_);
                        writers_.emplace_back([this, out = pipe.output()] { write(*out); });
                        return HttpReply::streamed(200, "application/json",
                                                   std::make_shared<PipeBodySource>(pipe.input()));
                      }),
                      nullptr);
    server_->setNotFound(zarvent::testing::answer(
        [](const RequestPtr&) { return HttpReply::text(404, "text/plain", ""); }));
    server_->start();
  }
  void TearDown() override {
    server_.reset();
    std::lock_guard hold(mutex_);
    for (std::thread& t : writers_) t.join();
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
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20s);
    return c;
  }

  const std::string body_ = body();
  int port_ = zarvent::testing::freePort();
  std::unique_ptr<HttpServer> server_ = std::make_unique<HttpServer>(port_);
  std::mutex mutex_;
  std::vector<std::thread> writers_;
  std::atomic<int> failedWrites_{0};
};

TEST_F(PipeBodySourceTest, ChunkedBodyIsTheWritersBytesInChunksOfABlockAtMost) {
  auto plain = client();
  plain.set_decompress(false);
  auto reply = plain.Get("/pipe");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(reply->body == body_);

  std::string wire = zarvent::testing::rawExchange(
      port_, "GET /pipe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000ms);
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

  std::string wire = zarvent::testing::rawExchange(port_, "GET /pipe HTTP/1.0\r\n\r\n", 5000ms);
  size_t at = wire.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(wire.substr(0, at).find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(wire.substr(0, at).find("Connection: close"), std::string::npos);
  EXPECT_TRUE(wire.substr(at + 4) == body_);
  EXPECT_EQ(failedWrites_, 0);
}

// A client that leaves in the middle of the reply closes the pipe: its writer, waiting on a
// full ring, stops with "Pipe closed" instead of waiting for a reader that never comes.
TEST_F(PipeBodySourceTest, AClientThatLeavesReleasesTheWriter) {
  int fd = zarvent::testing::connectTo(port_);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /pipe HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char some[1000];
  ASSERT_GT(::recv(fd, some, sizeof some, 0), 0);
  ::close(fd);
  for (int i = 0; i < 1000 && failedWrites_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(failedWrites_, 1);
}

}  // namespace
}  // namespace zarvent::agent::server::piped
