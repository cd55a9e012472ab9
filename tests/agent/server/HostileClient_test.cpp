// The agent as a hostile or unlucky client meets it: requests that leave, waits that must end,
// names and texts that must not cost memory or forge log lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "json/Reader.h"
#include "json/Writer.h"
#include "support/AgentProcess.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;

constexpr const char* kTwoSections =
    R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
                  {"section": "b", "paths": ["logs/b/*.log"]}]})";

std::string journal(int from, int to) {
  std::string text;
  char line[96];
  for (int n = from; n <= to; ++n) {
    std::snprintf(line, sizeof line, "%02d:%02d.%06d-0,EV1,0,n=%d\n", (n / 60) % 60, n % 60, n, n);
    text += line;
  }
  return text;
}

AgentOptions twoSections() {
  AgentOptions options;
  options.config = kTwoSections;
  options.files = {{"logs/a/24010112.log", journal(1, 50)},
                   {"logs/b/24010112.log", journal(101, 102)}};
  return options;
}

// Connects to the agent and sends `bytes`; the caller closes the socket to leave.
int sendRaw(int port, const std::string& bytes) {
  const int fd = zarvent::testing::connectTo(port);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Reads from `fd` until `needle` arrived (true) or 10 s passed.
bool receives(int fd, const std::string& needle) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + 10s;
  char buffer[4096];
  while (got.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Polls `pred` for up to `limit`; true once it holds.
template <typename F>
bool soon(F pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostileClientTest, DelayOutsideItsBoundsIsRefusedBeforeAnyFileIsRead) {
  AgentProcess agent(twoSections());
  for (const char* delay : {"60001", "-1", "2147483647"}) {
    auto reply = agent.get(std::string("/logrecords?section=b&delay=") + delay);
    ASSERT_TRUE(reply) << delay;
    EXPECT_EQ(reply->status, 400) << delay;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << delay;
    EXPECT_NE(reply->body.find("60000"), std::string::npos) << reply->body;
  }
  // Nothing was read: the section's records are all still there.
  auto all = agent.get("/logrecords?section=b&delay=0");
  ASSERT_TRUE(all);
  EXPECT_NE(all->body.find("\"n\":\"101\""), std::string::npos) << all->body;
  EXPECT_NE(all->body.find("\"n\":\"102\""), std::string::npos) << all->body;
}

TEST(HostileClientTest, ADelayCallerThatLeavesReleasesTheSectionAtOnce) {
  AgentProcess agent(twoSections());
  int fd = sendRaw(agent.port(), get("/logrecords?section=a&delay=60000"));
  // The first record is out: the request holds the section and pauses.
  ASSERT_TRUE(receives(fd, "\"n\":\"1\""));
  auto locked = agent.get("/logrecords?section=a&max=1");
  ASSERT_TRUE(locked);
  ASSERT_EQ(locked->body, "SECTION_LOCKED");
  ::close(fd);
  auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(soon([&] {
    auto r = agent.get("/logrecords?section=a&max=1");
    return r && r->body != "SECTION_LOCKED";
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - left, 3s);
}

TEST(HostileClientTest, AReloadDuringASlowRequestWaitsBoundedAndOtherSectionsServe) {
  AgentProcess agent(twoSections());
  const std::string before = agent.file("agent.json");
  int fd = sendRaw(agent.port(), get("/logrecords?section=a&delay=60000"));
  // The first record is out: the request holds the section and pauses.
  ASSERT_TRUE(receives(fd, "\"n\":\"1\""));
  auto locked = agent.get("/logrecords?section=a&max=1");
  ASSERT_TRUE(locked);
  ASSERT_EQ(locked->body, "SECTION_LOCKED");
  json::Object body;
  body.append("config", std::string(R"({"files": [{"section": "c", "paths": ["logs/c/*.log"]}]})"));
  auto posted = std::async(std::launch::async, [&] {
    auto c = agent.client();
    c.set_read_timeout(60s);
    return c.Post("/config", json::toCompact(json::Value(body)), "application/json");
  });
  ASSERT_TRUE(soon([&] { return agent.accessLog().find("POST /config") != std::string::npos; }));
  auto b = agent.get("/logrecords?section=b");
  ASSERT_TRUE(b);
  // Served while the reload still waits for section a.
  EXPECT_EQ(posted.wait_for(0ms), std::future_status::timeout);
  EXPECT_NE(b->body.find("\"n\":\"101\""), std::string::npos) << b->body;

  auto reply = posted.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503) << reply->body;
  json::Value status = json::parseDocument(reply->body, json::ReadMode::STRICT);
  EXPECT_EQ(status.asObject().find("status")->asInt(), 503);
  EXPECT_NE(status.asObject().find("message")->asString().find("\"a\""), std::string::npos)
      << reply->body;
  EXPECT_EQ(agent.file("agent.json"), before);
  ::close(fd);
}

TEST(HostileClientTest, AnOrphanedPauseNeverTakesTheGateAndContinueLeavesTheAgentRunning) {
  AgentProcess agent(twoSections());
  ASSERT_TRUE(agent.get("/pause"));
  int fd = sendRaw(agent.port(), get("/pause"));
  auto waitFor = [](auto readLog, const std::string& text, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto seen = [&](const std::string& log) {
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n >= count;
    };
    while (!seen(readLog())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  // The agent has read the request once it logged it.
  ASSERT_TRUE(waitFor([&] { return agent.accessLog(); }, "GET /pause", 2));
  ::close(fd);  // leaves before it gets the gate
  ASSERT_TRUE(
      waitFor([&] { return agent.processLog(); }, "a waiting /pause gave up: its client left", 1));
  auto resumed = agent.get("/continue");
  ASSERT_TRUE(resumed);
  // The agent runs: a pull passes the gate at once, and a new pause takes it at once.
  auto pulled = std::async(std::launch::async, [&] { return agent.get("/logrecords?section=b"); });
  ASSERT_EQ(pulled.wait_for(3s), std::future_status::ready);
  auto pulledReply = pulled.get();
  ASSERT_TRUE(pulledReply);
  EXPECT_EQ(pulledReply->status, 200);
  auto pause = std::async(std::launch::async, [&] { return agent.get("/pause"); });
  ASSERT_EQ(pause.wait_for(3s), std::future_status::ready);
  ASSERT_TRUE(agent.get("/continue"));
}

TEST(HostileClientTest, UnknownSectionNamesCostNoMemory) {
  AgentOptions options = twoSections();
  // Under AddressSanitizer freed blocks are held back from reuse; here they must be reused, or
  // the size would count memory the agent no longer keeps.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] =
      std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=0";
  AgentProcess agent(options);
  const std::string filler(4096, 'n');
  auto burst = [&](int from) {
    for (int i = from; i < from + 1000; ++i) {
      std::string reply = zarvent::testing::rawExchange(
          agent.port(), "GET /watchmap?section=" + filler + std::to_string(i) +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 100);
    }
  };
  burst(0);  // the process reaches its working size first
  long before = rssKb(agent.pid());
  burst(1000);
  burst(2000);
  burst(3000);
  long after = rssKb(agent.pid());
  ASSERT_GT(before, 0);
  // 3,000 names of 4 KiB kept would be 12 MB and more; allow for allocator noise.
  EXPECT_LT(after - before, 4096) << before << " kB before, " << after << " kB after";
}

TEST(HostileClientTest, ClientTextNeverForgesALogLine) {
  AgentProcess agent(twoSections());
  // A section name and a path with line feeds and other control characters.
  auto reply = agent.get("/watchmap?section=x%0D%0A2024-01-01%2000:00:00,000%20INFO%20forged%07");
  ASSERT_TRUE(reply);
  auto refused =
      agent.client().Post("/config", R"({"config": "{\"filez\": []}"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  std::string log = agent.accessLogSinceReady();
  std::istringstream lines(log);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 2u) << log;  // one line per request, the refused /config too
  EXPECT_NE(all[0].find("GET /watchmap?section=x\\r\\n2024-01-01 00:00:00,000 INFO forged\\x07"),
            std::string::npos)
      << all[0];
  EXPECT_NE(all[1].find("POST /config"), std::string::npos) << all[1];
}

TEST(HostileClientTest, AnHttp10PullGetsPlainJsonAndTheStopCommandStillReachesTheAgent) {
  AgentProcess agent(twoSections());
  std::string reply =
      zarvent::testing::rawExchange(agent.port(), "GET /logrecords?section=b HTTP/1.0\r\n\r\n");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_EQ(reply.find("Transfer-Encoding"), std::string::npos) << reply;
  json::Value records =
      json::parseDocument(reply.substr(reply.find("\r\n\r\n") + 4), json::ReadMode::STRICT);
  ASSERT_EQ(records.asArray().size(), 2u) << reply;

  // -stop sends its request to the IPv4 loopback address; the agent listens there too.
  auto run = AgentProcess::run({"-stop", "-port", std::to_string(agent.port())}, agent.workDir());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(agent.waitForExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace zarvent::agent::server
