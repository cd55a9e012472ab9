// How the agent frames requests whose length or form is in doubt, over a real socket: every
// body whose end cannot be told for sure is refused with its connection, so that none of it is
// ever answered as a request; heads without one Host, absolute targets and later versions.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "support/AgentProcess.h"

namespace zarvent::agent::server {
namespace {

using zarvent::testing::AgentProcess;
using zarvent::testing::connectTo;

// What came back for one request on its own connection.
struct Exchange {
  std::string reply;    // everything received
  bool closed = false;  // the agent closed the connection after its reply
};

// Sends `bytes`, reads the first reply whole, then asks for /ping on the same connection: a
// connection the agent closed answers that with its end and nothing else.
Exchange exchange(int port, const std::string& bytes) {
  Exchange e;
  const int fd = connectTo(port);
  if (fd < 0) return e;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char buffer[4096];
  auto receive = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    e.reply.append(buffer, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    const size_t end = e.reply.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t length = e.reply.find("Content-Length: ");
      if (length != std::string::npos && length < end &&
          e.reply.size() >= end + 4 + std::stoul(e.reply.substr(length + 16)))
        break;
    }
    if (!receive()) {
      ::close(fd);
      e.closed = true;
      return e;
    }
  }
  const size_t first = e.reply.size();
  const std::string again = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, again.data(), again.size(), MSG_NOSIGNAL);
  while (receive()) {
  }
  e.closed = e.reply.size() == first;
  ::close(fd);
  return e;
}

int statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

// Status lines in what came back.
size_t repliesIn(const std::string& reply) {
  size_t count = 0;
  for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos;
       at = reply.find("HTTP/1.1 ", at + 1)) {
    if (at + 12 < reply.size() && std::isdigit(static_cast<unsigned char>(reply[at + 9])) &&
        reply[at + 12] == ' ')
      ++count;
  }
  return count;
}

TEST(HttpFramingTest, DoubtfulFramingIsRefusedWithItsConnectionAndTheBodyNeverServed) {
  AgentProcess agent;
  // What a body would hold to be answered as a request of its own.
  const std::string smuggled = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /ping HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"unknown coding", post + "Transfer-Encoding: xchunked\r\n\r\n" + smuggled, 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled, 400},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n" + smuggled, 400},
      {"coding before chunked",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled, 501},
      {"codings over two fields",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       501},
      {"chunked twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       400},
      {"chunked and a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled, 400},
      {"a length and chunked",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, 400},
      {"no Host", "GET /ping HTTP/1.1\r\n\r\n" + smuggled, 400},
      {"two Hosts", "GET /ping HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled, 400},
      {"version 2.0", "GET /ping HTTP/2.0\r\nHost: x\r\n\r\n" + smuggled, 505},
      {"version 3.0", "GET /ping HTTP/3.0\r\nHost: x\r\n\r\n" + smuggled, 505},
      // Served, and closed as asked.
      {"absolute form", "GET http://x/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"absolute form with port and query",
       "GET HTTP://x:1/ping?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"version 1.2", "GET /ping HTTP/1.2\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"version 1.0 without Host", "GET /ping HTTP/1.0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange e = exchange(agent.port(), c.bytes);
    EXPECT_EQ(statusOf(e.reply), c.status) << e.reply;
    EXPECT_TRUE(e.closed) << e.reply;
    EXPECT_EQ(repliesIn(e.reply), 1u) << e.reply;
    EXPECT_NE(e.reply.find("Connection: close\r\n"), std::string::npos) << e.reply;
    if (c.status == 200) EXPECT_EQ(e.reply.substr(e.reply.size() - 4), "\r\nOK") << e.reply;
  }
  // Nothing of a body was taken for a request.
  EXPECT_EQ(agent.accessLogSinceReady().find("/version"), std::string::npos)
      << agent.accessLogSinceReady();
}

TEST(HttpFramingTest, AChunkedBodyAloneIsReadAndTheConnectionGoesOn) {
  AgentProcess agent;
  Exchange e = exchange(agent.port(),
                        "POST /continue HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
                        "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf(e.reply), 200) << e.reply;
  // The /ping asked after it on the same connection is answered.
  EXPECT_EQ(repliesIn(e.reply), 2u) << e.reply;
}

}  // namespace
}  // namespace zarvent::agent::server
