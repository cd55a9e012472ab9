// The agent's HTTP server under hostile crowds, measured from outside: resident memory with 512
// connections each holding an unfinished head at the head cap, after they close and after a
// flood of requests (all against the idle figure), and how long /ping, /continue and the stop
// route take to answer while 520 slow bodies trickle in and while 520 requests are parked at the
// pause gate.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvent::bench::Clock;

constexpr int kCrowd = 520;
constexpr int kHeld = 512;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void sendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// One agent in a directory of its own; killed when it goes.
class Agent {
 public:
  Agent() {
    char name[] = "/tmp/zarvent-http-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no temporary directory");
    dir_ = name;
    std::ofstream(dir_ / "agent.json") << "{}";
    port_ = zarvent::bench::freePort();
    pid_ =
        zarvent::bench::spawnAgent(dir_, {"-config", "agent.json", "-port", std::to_string(port_)});
    for (int i = 0; i < 1000 && !get("/ping"); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Agent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  double rssMiB() const {
    return static_cast<double>(zarvent::bench::statusKiB(pid_, "VmRSS")) / 1024.0;
  }
  size_t threads() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task"))
      ++n;
    return n;
  }
  // Milliseconds until `path` answered 200 through a fresh connection; -1 when it did not.
  double answerMs(const std::string& path) const {
    const auto began = Clock::now();
    auto ok = get(path);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    return ok ? ms : -1;
  }
  bool get(const std::string& path) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    auto r = client.Get(path);
    return r && r->status == 200;
  }
  // Waits for the agent's end after a stop; its exit code, or -1.
  int waitForExit() {
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// RSS once it has stayed within 1 MiB over half a second (at most 10 s).
double settledRss(const Agent& agent) {
  double last = agent.rssMiB();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(500ms);
    const double now = agent.rssMiB();
    if (std::abs(now - last) < 1.0) return now;
    last = now;
  }
  return last;
}

struct Sockets {
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// 50 clients, each on one connection at a time, asking for /ping and posting small bodies.
long flood(int port, std::chrono::seconds length) {
  std::atomic<long> served{0};
  std::vector<std::thread> clients;
  const auto until = Clock::now() + length;
  for (int t = 0; t < 50; ++t) {
    clients.emplace_back([&, t] {
      char buffer[8192];
      while (Clock::now() < until) {
        const int fd = connectTo(port);
        if (fd < 0) continue;
        for (int i = 0; i < 100 && Clock::now() < until; ++i) {
          sendAll(fd, (i + t) % 4 == 0
                          ? "POST /continue HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" +
                                std::string(2000, 'b')
                          : std::string("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 10'000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
          ++served;
        }
        ::close(fd);
      }
    });
  }
  for (auto& c : clients) c.join();
  return served;
}

void print(const char* what, double value, const char* unit, const char* target) {
  std::printf("  %-58s %9.1f %-4s (target %s)\n", what, value, unit, target);
  std::fflush(stdout);
}

void BM_HttpCrowds(benchmark::State& state) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 4096 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 4096)) {
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (auto _ : state) {
    std::printf("\n");
    {
      Agent agent;
      const double idle = settledRss(agent);
      print("RSS idle", idle, "MiB", "-");
      // Unfinished heads just under the cap: request line, Host and 64 fields of 1,000 bytes.
      std::string head = "GET /ping HTTP/1.1\r\nHost: x\r\n";
      for (int i = 0; i < 64; ++i)
        head += "X-F" + std::to_string(i) + ": " + std::string(990, 'h') + "\r\n";
      {
        Sockets held;
        for (int i = 0; i < kHeld; ++i) {
          const int fd = connectTo(agent.port());
          if (fd < 0) continue;
          sendAll(fd, head);
          held.fds.push_back(fd);
        }
        const double rss = settledRss(agent);
        print("RSS above idle, 512 unfinished heads of 64,000 bytes", rss - idle, "MiB", "< 64");
      }
      std::this_thread::sleep_for(3s);
      print("RSS above idle, 3 s after they closed", agent.rssMiB() - idle, "MiB", "near 0");
      const long served = flood(agent.port(), 20s);
      std::this_thread::sleep_for(3s);
      print("RSS above idle, 3 s after a 20 s flood from 50 clients", agent.rssMiB() - idle, "MiB",
            "< 32");
      print("  requests served in the flood", static_cast<double>(served), "", "-");

      // 520 bodies that trickle a byte every 2.5 s.
      Sockets slow;
      for (int i = 0; i < kCrowd; ++i) {
        const int fd = connectTo(agent.port());
        if (fd < 0) continue;
        sendAll(fd, "POST /ack HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nx");
        slow.fds.push_back(fd);
      }
      std::atomic<bool> trickling{true};
      std::thread trickle([&] {
        while (trickling) {
          for (int fd : slow.fds) ::send(fd, "y", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          for (int i = 0; i < 25 && trickling; ++i) std::this_thread::sleep_for(100ms);
        }
      });
      std::this_thread::sleep_for(1s);
      print("threads with 520 trickled bodies", static_cast<double>(agent.threads()), "", "few");
      print("/ping under 520 trickled bodies", agent.answerMs("/ping"), "ms", "< 1000");
      print("/continue under 520 trickled bodies", agent.answerMs("/continue"), "ms", "< 1000");
      print("stop route under 520 trickled bodies", agent.answerMs("/shutdown"), "ms", "< 1000");
      print("stop: exit code", agent.waitForExit(), "", "0");
      trickling = false;
      trickle.join();
    }
    {
      Agent agent;
      const size_t threads = agent.threads();
      agent.get("/pause");
      auto park = [&](Sockets& parked) {
        for (int i = 0; i < 3000 && agent.threads() > threads + 2; ++i)
          std::this_thread::sleep_for(10ms);
        agent.get("/pause");
        for (int i = 0; i < kCrowd; ++i) {
          const int fd = connectTo(agent.port());
          if (fd < 0) continue;
          sendAll(fd, "GET /watchmap HTTP/1.1\r\nHost: x\r\n\r\n");
          parked.fds.push_back(fd);
        }
        for (int i = 0; i < 3000 && agent.threads() < threads + 500; ++i)
          std::this_thread::sleep_for(10ms);
      };
      {
        Sockets parked;
        park(parked);
        print("threads with 520 requests parked at the pause gate",
              static_cast<double>(agent.threads()), "", "-");
        print("/ping under 520 parked requests", agent.answerMs("/ping"), "ms", "< 1000");
        print("/continue under 520 parked requests", agent.answerMs("/continue"), "ms", "< 1000");
      }
      {
        // The clients leave while parked: their requests and threads end.
        {
          Sockets parked;
          park(parked);
        }
        const auto left = Clock::now();
        while (agent.threads() > threads + 2 && Clock::now() - left < 30s)
          std::this_thread::sleep_for(10ms);
        print("threads back at rest after 520 parked clients left",
              std::chrono::duration<double, std::milli>(Clock::now() - left).count(), "ms",
              "a few s");
      }
      Sockets parked;
      park(parked);
      print("stop route under 520 parked requests", agent.answerMs("/shutdown"), "ms", "< 1000");
      print("stop: exit code", agent.waitForExit(), "", "0");
    }
  }
}
BENCHMARK(BM_HttpCrowds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
