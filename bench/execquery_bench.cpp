// /execquery end to end: the real agent streams `select g, md5(g::text) s, g * 0.01 d from
// generate_series(1, N) g` from a PostgreSQL 15 started as the tests start it, to a local
// client. Reports rows/s, MB/s, the time to the first row and the agent's peak resident memory
// above its size before the request (VmHWM, reset per run), at 100,000 and 1,000,000 rows and
// with a client that reads 1 MB/s, each beside its target.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"

#ifndef ZARVENT_AGENT_PATH
#error "ZARVENT_AGENT_PATH must name the agent executable"
#endif
#ifndef ZARVENT_POSTGRES_FIXTURE
#error "ZARVENT_POSTGRES_FIXTURE must name tests/support/postgres_fixture.sh"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zarvent::bench::freePort;
using zarvent::bench::statusKiB;

constexpr double kTargetRowsPerSecond = 300000;
constexpr double kTargetFirstRowMs = 100;
constexpr double kTargetPeakMiB = 16;

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Resets the process's peak resident size to its current size.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The PostgreSQL server and the agent of the whole benchmark run.
class Setup {
 public:
  Setup() {
    root_ = fs::temp_directory_path() / ("zarvent-execquery-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "work");
    state_ = root_ / "postgres";
    std::string start = std::string(ZARVENT_POSTGRES_FIXTURE) + " start " + state_.string() +
                        " > " + (root_ / "fixture.log").string() + " 2>&1";
    if (std::system(start.c_str()) != 0)
      throw std::runtime_error("PostgreSQL did not start: " + readAll(root_ / "fixture.log"));
    pgPort_ = std::stoi(readAll(state_ / "port"));
    password_ = readAll(state_ / "password");
    std::ofstream(root_ / "work" / "agent.json") << "{}";
    port_ = freePort();
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::chdir((root_ / "work").c_str()) != 0) ::_exit(127);
      ::dup2(null, 1);
      std::string port = std::to_string(port_);
      ::execl(ZARVENT_AGENT_PATH, ZARVENT_AGENT_PATH, "-config", "agent.json", "-port",
              port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    httplib::Client client("127.0.0.1", port_);
    for (int i = 0; i < 500 && !client.Get("/ping"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Setup() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::string stop =
        std::string(ZARVENT_POSTGRES_FIXTURE) + " stop " + state_.string() + " > /dev/null 2>&1";
    if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "PostgreSQL did not stop\n");
    fs::remove_all(root_);
  }
  static Setup& get() {
    static Setup setup;
    return setup;
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string body(int64_t rows) const {
    auto escape = [](const std::string& s) {
      std::string out;
      for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
      return out;
    };
    return R"({"connection":"jdbc:postgresql://127.0.0.1:)" + std::to_string(pgPort_) +
           R"(/postgres","user":"postgres","pass":")" + escape(password_) +
           R"(","query":"select g, md5(g::text) s, g * 0.01 d from generate_series(1, )" +
           std::to_string(rows) + R"() g"})";
  }

 private:
  fs::path root_, state_;
  int pgPort_ = 0;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One request; `bytesPerSecond` 0 reads as fast as it can.
void stream(benchmark::State& state, const char* name, int64_t rows, double bytesPerSecond) {
  Setup& setup = Setup::get();
  httplib::Client client("127.0.0.1", setup.port());
  client.set_read_timeout(std::chrono::seconds(600));
  double firstRowMs = 0, seconds = 0;
  int64_t received = 0, lines = 0;
  bool complete = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  resetPeak(setup.pid());
  const int64_t idleKiB = statusKiB(setup.pid(), "VmRSS");
  for (auto _ : state) {
    received = 0;
    lines = 0;
    firstRowMs = -1;
    std::string tail;
    Clock::time_point start = Clock::now();
    httplib::Request request;
    request.method = "POST";
    request.path = "/execquery";
    request.body = setup.body(rows);
    request.set_header("Content-Type", "application/json");
    request.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      if (firstRowMs < 0 && std::find(data, data + n, '{') != data + n)
        firstRowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      received += static_cast<int64_t>(n);
      lines += std::count(data, data + n, '\n');
      tail = (tail + std::string(data, n)).substr(tail.size() + n > 8 ? tail.size() + n - 8 : 0);
      if (bytesPerSecond > 0) {
        auto due = start + std::chrono::duration<double>(received / bytesPerSecond);
        std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
      }
      return true;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(request, response, error);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    complete = sent && response.status == 200 && tail.size() >= 5 &&
               tail.compare(tail.size() - 5, 5, "}\n]\n]") == 0;
    if (!complete) state.SkipWithError(("an incomplete reply, ends with: " + tail).c_str());
  }
  const int64_t peakKiB = statusKiB(setup.pid(), "VmHWM");
  // "[\n[\n" + rows joined by ",\n" + "\n]\n]": rows + 3 line feeds.
  const int64_t got = lines - 3;
  state.counters["rows"] = static_cast<double>(got);
  state.counters["rows_per_s"] = static_cast<double>(got) / seconds;
  state.counters["MB_per_s"] = static_cast<double>(received) / 1e6 / seconds;
  state.counters["first_row_ms"] = firstRowMs;
  // The size before the request may have shrunk by a page or two since the reset.
  const double peakMiB = std::max<int64_t>(0, peakKiB - idleKiB) / 1024.0;
  state.counters["peak_MiB_above_idle"] = peakMiB;
  char rate[64];
  if (bytesPerSecond > 0)
    std::snprintf(rate, sizeof rate, "(paced by the client)");
  else
    std::snprintf(rate, sizeof rate, "(target >= %.0f)", kTargetRowsPerSecond);
  std::printf(
      "  %-28s rows %lld  %.0f rows/s %s  %.1f MB/s  first row %.1f ms (target <= %.0f)  peak "
      "RSS +%.1f MiB (target < %.0f)\n",
      name, static_cast<long long>(got), got / seconds, rate, received / 1e6 / seconds, firstRowMs,
      kTargetFirstRowMs, peakMiB, kTargetPeakMiB);
}

void BM_ExecQuery100k(benchmark::State& state) { stream(state, "100,000 rows", 100000, 0); }
void BM_ExecQuery1M(benchmark::State& state) { stream(state, "1,000,000 rows", 1000000, 0); }
void BM_ExecQuery100kClientAt1MBps(benchmark::State& state) {
  stream(state, "100,000 rows read at 1 MB/s", 100000, 1e6);
}

BENCHMARK(BM_ExecQuery100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecQuery1M)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecQuery100kClientAt1MBps)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
