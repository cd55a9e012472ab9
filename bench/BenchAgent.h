// The real agent as benchmarks run it: started in a working directory of its own, pulled over
// HTTP as a collector does (batches of max=N, each acknowledged by the next pull, optionally
// gzip-compressed or filtered), and measured from outside through /proc: CPU seconds and peak
// resident memory. The working directory must outlive the agent.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ZARVENT_AGENT_PATH
#error "ZARVENT_AGENT_PATH must name the agent executable"
#endif

namespace zarvent::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A port nothing listens on at the moment of the call.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Starts the agent with `args` in `workDir`, its standard output (and, unless `keepStderr`, its
// standard error) sent to /dev/null.
inline pid_t spawnAgent(const std::filesystem::path& workDir, const std::vector<std::string>& args,
                        bool keepStderr = false) {
  std::vector<std::string> argv{ZARVENT_AGENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const std::string dir = workDir.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(null, 1);
    if (!keepStderr) ::dup2(null, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

// User plus system CPU time of process `pid`, in seconds.
inline double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Vm...:" figure of /proc/<pid>/status, in KiB; -1 when it is not there.
inline int64_t statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// Voluntary context switches of every thread process `pid` has now (a thread that ended took
// its count with it): how often its threads went to sleep waiting for one another or the disk.
inline int64_t voluntarySwitches(pid_t pid) {
  int64_t total = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    constexpr std::string_view key = "voluntary_ctxt_switches:";
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) total += std::stoll(line.substr(key.size()));
  }
  return total;
}

// How a collector pulls: the batch size, whether it asks for gzip, and a filter (JSON text, sent
// as the "filter" parameter; empty for none).
struct PullOptions {
  int max = 100000;
  bool gzip = false;
  std::string filter;
};

// Unpacks a gzip reply body as it arrives; done() tells whether it was one whole gzip stream.
class GzipCounter {
 public:
  GzipCounter() { ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipCounter() { inflateEnd(&z_); }
  GzipCounter(const GzipCounter&) = delete;
  GzipCounter& operator=(const GzipCounter&) = delete;

  // Unpacks `n` more bytes, calling `take` with each run of unpacked bytes.
  template <typename Take>
  bool add(const char* data, size_t n, Take&& take) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    while (ready_ && !ended_ && (z_.avail_in > 0)) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      take(buffer_, sizeof buffer_ - z_.avail_out);
      if (rc == Z_STREAM_END) ended_ = true;
      if (rc != Z_OK && rc != Z_STREAM_END) ready_ = false;
    }
    return ready_;
  }
  bool done() const { return ready_ && ended_; }

 private:
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  char buffer_[65536];
};

struct PullStats {
  double wallSeconds = 0;
  double agentCpuSeconds = 0;
  double firstByteMs = 0;       // of the first pull
  double worstFirstByteMs = 0;  // of all pulls
  int64_t records = 0;
  int64_t replyBytes = 0;
  int64_t pulls = 0;
  int64_t voluntarySwitches = 0;  // of the agent's threads, all pulls together
  bool failed = false;
};

class BenchAgent {
 public:
  // Starts the agent in `work`, which holds "agent.json"; `extra` are more command-line options.
  explicit BenchAgent(const std::filesystem::path& work,
                      const std::vector<std::string>& extra = {}) {
    port_ = freePort();
    std::vector<std::string> args{"-config", "agent.json", "-port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = spawnAgent(work, args);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_decompress(false);  // gzip replies are unpacked by the pull itself
    client_->set_read_timeout(std::chrono::seconds(600));
    for (int i = 0; i < 1000 && !client_->Get("/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~BenchAgent() {
    client_->Get("/shutdown");
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  BenchAgent(const BenchAgent&) = delete;
  BenchAgent& operator=(const BenchAgent&) = delete;

  // Pulls `section` until a batch comes back empty.
  PullStats pullAll(const std::string& section, const PullOptions& options = {}) {
    PullStats s;
    const double cpuBefore = cpuSeconds();
    const int64_t switchesBefore = voluntarySwitches();
    const Clock::time_point start = Clock::now();
    const std::string filter =
        options.filter.empty() ? ""
                               : "&filter=" + httplib::detail::encode_query_param(options.filter);
    httplib::Headers headers;
    if (options.gzip) headers.emplace("Accept-Encoding", "gzip");
    for (bool more = true; more;) {
      const Clock::time_point asked = Clock::now();
      bool first = true;
      int64_t body = 0, plain = 0, separators = 0;
      std::optional<GzipCounter> unpack;
      if (options.gzip) unpack.emplace();
      auto count = [&](const char* data, size_t n) {
        plain += static_cast<int64_t>(n);
        separators += std::count(data, data + n, '\n');
      };
      auto result = client_->Get(
          "/logrecords?section=" + section + "&max=" + std::to_string(options.max) + filter +
              (s.pulls == 0 ? "" : "&ack"),
          headers, [&](const char* data, size_t n) {
            if (first) {
              const double ms =
                  std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
              if (s.pulls == 0) s.firstByteMs = ms;
              s.worstFirstByteMs = std::max(s.worstFirstByteMs, ms);
              first = false;
            }
            body += static_cast<int64_t>(n);
            if (!unpack) count(data, n);
            return !unpack || unpack->add(data, n, count);
          });
      if (!result || result->status != 200 || (unpack && !unpack->done())) {
        s.failed = true;
        break;
      }
      ++s.pulls;
      s.replyBytes += body;
      // "[\n" + records joined by ",\n" + "\n]": a body with records holds records + 1 line
      // feeds outside the records (multi-line values are escaped inside them).
      const int64_t n = plain > 4 ? separators - 1 : 0;
      s.records += n;
      more = n > 0;
    }
    s.wallSeconds = secondsSince(start);
    s.agentCpuSeconds = cpuSeconds() - cpuBefore;
    s.voluntarySwitches = voluntarySwitches() - switchesBefore;
    return s;
  }

  // The agent's own HTTP client, for routes other than the pulls.
  httplib::Client& client() { return *client_; }

  // Bytes the agent has asked its read calls for so far ("rchar" of /proc/<pid>/io).
  int64_t bytesRead() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value)
      if (key == "rchar:") return value;
    return -1;
  }

  // Peak resident memory of the agent so far, in MiB.
  double peakMiB() const { return static_cast<double>(statusKiB("VmHWM")) / 1024.0; }

  // User plus system CPU time of the agent, in seconds.
  double cpuSeconds() const { return bench::cpuSeconds(pid_); }

  // Voluntary context switches of the agent's threads so far.
  int64_t voluntarySwitches() const { return bench::voluntarySwitches(pid_); }

  // A "Vm...:" figure of the agent's /proc/<pid>/status, in KiB.
  int64_t statusKiB(const std::string& key) const { return bench::statusKiB(pid_, key); }

  // Writes an agent.json into `work` with one section "bench" over `pattern`.
  static void configure(const std::filesystem::path& work, const std::string& pattern) {
    std::ofstream(work / "agent.json") << R"({"files": [{"section": "bench", "paths": [")"
                                       << pattern << R"("], "dead time": "3650d"}]})";
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace zarvent::bench
