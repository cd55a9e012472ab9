// The agent under more clients than it has room for, over real sockets: slow bodies hold no
// thread and give way to new connections, requests parked at the pause gate end when their
// clients leave, and the control routes (ping, continue, stop) still answer meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentProcess.h"

namespace zarvent::agent::server {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentProcess;
using zarvent::testing::connectTo;
using zarvent::testing::receiveAll;

constexpr int kClients = 520;  // beyond the cap of 512

// The descriptors this process (and the agents it starts) may open, raised to `wanted` when the
// hard limit allows; false when it does not.
bool allowDescriptors(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

size_t entries(pid_t pid, const char* what) {
  std::error_code ec;
  size_t n = 0;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + what, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}
size_t threadsOf(pid_t pid) { return entries(pid, "task"); }
size_t descriptorsOf(pid_t pid) { return entries(pid, "fd"); }

// Waits until `state` holds; false when it did not within a minute.
bool waitUntil(const std::function<bool()>& state) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!state()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// `count` connections that each sent `bytes` and wait.
struct Crowd {
  Crowd(int port, const std::string& bytes, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = connectTo(port);
      if (fd < 0) continue;
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
  }
  ~Crowd() { leave(); }
  void leave() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  std::vector<int> fds;
};

// The agent's figures at rest, and a wait for it to come back to them.
struct Rest {
  explicit Rest(pid_t agentPid)
      : pid(agentPid), threads(threadsOf(agentPid)), descriptors(descriptorsOf(agentPid)) {}
  bool reached() const {
    return waitUntil(
        [this] { return threadsOf(pid) <= threads + 2 && descriptorsOf(pid) <= descriptors + 2; });
  }
  pid_t pid;
  size_t threads;
  size_t descriptors;
};

bool answers(const AgentProcess& agent, const std::string& path) {
  auto reply = agent.get(path);
  return reply && reply->status == 200 && reply->body == "OK";
}

TEST(HttpCrowdTest, SlowBodiesHoldNoThreadAndControlRoutesStillAnswer) {
  if (!allowDescriptors(4 * kClients)) GTEST_SKIP() << "too few descriptors allowed";
  AgentProcess agent;
  const Rest rest(agent.pid());
  // Each sends its head and the first byte of a body of 1,000.
  const std::string slow = "POST /ack HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nx";
  {
    Crowd crowd(agent.port(), slow, kClients);
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(agent.pid()) >= rest.descriptors + 500; }));
    EXPECT_LE(threadsOf(agent.pid()), rest.threads + 8);
    EXPECT_TRUE(answers(agent, "/ping"));
    EXPECT_TRUE(answers(agent, "/continue"));
    EXPECT_LE(threadsOf(agent.pid()), rest.threads + 8);
  }
  EXPECT_TRUE(rest.reached()) << threadsOf(agent.pid()) << " threads, "
                              << descriptorsOf(agent.pid()) << " descriptors";
  Crowd again(agent.port(), slow, kClients);
  ASSERT_TRUE(waitUntil([&] { return descriptorsOf(agent.pid()) >= rest.descriptors + 500; }));
  EXPECT_TRUE(answers(agent, "/shutdown"));
  EXPECT_EQ(agent.waitForExit(30s), 0);
}

TEST(HttpCrowdTest, RequestsParkedAtThePauseGateEndWithTheirClientsAndTheAgentCanBeStopped) {
  if (!allowDescriptors(4 * kClients)) GTEST_SKIP() << "too few descriptors allowed";
  AgentProcess agent;
  const Rest rest(agent.pid());
  const std::string parked = "GET /watchmap HTTP/1.1\r\nHost: x\r\n\r\n";
  auto allParked = [&] { return threadsOf(agent.pid()) >= rest.threads + 500; };
  ASSERT_TRUE(answers(agent, "/pause"));
  {
    // Parked requests are served once the agent is continued; those beyond the cap were
    // refused at once.
    Crowd crowd(agent.port(), parked, kClients);
    ASSERT_TRUE(waitUntil(allParked));
    EXPECT_TRUE(answers(agent, "/ping"));
    EXPECT_TRUE(answers(agent, "/continue"));
    int served = 0;
    for (int fd : crowd.fds) {
      const std::string reply = receiveAll(fd, 30s).substr(0, 12);
      served += reply == "HTTP/1.1 200";
      if (reply != "HTTP/1.1 200") EXPECT_EQ(reply, "HTTP/1.1 503");
    }
    EXPECT_GE(served, 512);
  }
  EXPECT_TRUE(rest.reached());

  // Clients that leave while parked take their requests with them.
  ASSERT_TRUE(answers(agent, "/pause"));
  {
    Crowd crowd(agent.port(), parked, kClients);
    ASSERT_TRUE(waitUntil(allParked));
    EXPECT_TRUE(answers(agent, "/ping"));
  }
  EXPECT_TRUE(rest.reached()) << threadsOf(agent.pid()) << " threads, "
                              << descriptorsOf(agent.pid()) << " descriptors";

  // Still paused and full again: the stop request gets through and the agent ends.
  Crowd crowd(agent.port(), parked, kClients);
  ASSERT_TRUE(waitUntil(allParked));
  auto stop =
      AgentProcess::run({"-stop", "-port", std::to_string(agent.port())}, agent.workDir(), 30s);
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(agent.waitForExit(30s), 0);
}

}  // namespace
}  // namespace zarvent::agent::server
