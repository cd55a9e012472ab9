// A crash-and-rotation soak of the whole agent: a writer appends journal records in pieces of a
// few bytes (cutting lines and multi-byte characters) and starts a new hourly file now and then,
// a collector pulls batches and acknowledges each with /ack, and the agent is killed with SIGKILL
// at random moments and started again. Reports the records lost (target 0), the records served
// again after their acknowledgement was confirmed (target 0) and those served again before it
// (allowed: the collector never heard that its acknowledgement arrived).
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"
#include "json/Reader.h"

#ifndef ZARVENT_AGENT_PATH
#error "ZARVENT_AGENT_PATH must name the agent executable"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using zarvent::bench::freePort;

constexpr int kKills = 100;
constexpr int kRecordsPerFile = 2200;

pid_t spawnAgent(const fs::path& workDir, int port) {
  return zarvent::bench::spawnAgent(workDir,
                                    {"-config", "agent.json", "-port", std::to_string(port)});
}

bool waitUntilReady(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  for (int i = 0; i < 400; ++i) {
    if (auto r = client.Get("/ping"); r && r->status == 200) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// One record line; "n" numbers it, the other values hold two-, three- and four-byte characters
// and a quoted value over two lines.
std::string record(int n) {
  char head[48];
  std::snprintf(head, sizeof head, "%02d:%02d.%06d-%d,CALL,1,n=%d", (n / 60) % 60, n % 60,
                n % 1000000, n % 97, n);
  return std::string(head) +
         ",Usr=\xD0\x9F\xD1\x91\xD1\x82\xD1\x80,c=\xE2\x82\xAC,d='\xF0\x9D\x84\x9E''x',"
         "Context=\"line 1\r\nline 2\",e=" +
         std::string(static_cast<size_t>(n % 53), 'z') + "\r\n";
}

class Soak {
 public:
  explicit Soak(fs::path work) : work_(std::move(work)) {}

  void writer(std::atomic<bool>& stop) {
    std::mt19937 random(7);
    int hour = 0;
    fs::path file;
    while (!stop) {
      if (written_ % kRecordsPerFile == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "2401%02d%02d.log", 1 + hour / 24, hour % 24);
        file = work_ / "logs" / name;
        if (hour > 0) ++rotations_;
        ++hour;
      }
      const std::string text = record(written_ + 1);
      // Pieces end where a reader that stops at the end of the data sees no whole record: inside
      // a character of two and of four bytes and right after a closing quote; others at random.
      std::vector<size_t> cuts{text.find("\xD1\x91") + 1, text.find("\xF0\x9D") + 2,
                               text.find("2\"") + 2};
      for (size_t at = 0; at < text.size(); at += 1 + random() % 40) cuts.push_back(at);
      cuts.push_back(text.size());
      std::sort(cuts.begin(), cuts.end());
      std::FILE* f = std::fopen(file.c_str(), "ab");
      if (!f) throw std::runtime_error("cannot append to " + file.string());
      for (size_t i = 0, at = 0; i < cuts.size(); ++i) {
        if (cuts[i] <= at) continue;
        std::fwrite(text.data() + at, 1, cuts[i] - at, f);
        std::fflush(f);
        at = cuts[i];
        if (random() % 2 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 150));
      }
      std::fclose(f);
      ++written_;
      std::this_thread::sleep_for(200us);
    }
  }

  // One pull and its acknowledgement; false when the agent did not answer in full.
  bool collect(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(10, 0);
    auto reply = client.Get("/logrecords?max=500");
    if (!reply || reply->status != 200) return false;
    std::vector<int> batch;
    try {
      const zarvent::json::Value records =
          zarvent::json::parseDocument(reply->body, zarvent::json::ReadMode::STRICT);
      for (const auto& r : records.asArray()) {
        const zarvent::json::Value* n = r.asObject().find("n");
        batch.push_back(n && n->isString() ? std::stoi(n->asString()) : -1);
      }
    } catch (const std::exception&) {
      return false;  // cut by a kill: the batch is served again
    }
    for (int n : batch) {
      if (n < 0) {
        ++foreign_;
      } else if (confirmed_.count(n)) {
        ++repeatedAfterAck_;
      } else if (!received_.insert(n).second) {
        ++repeatedBeforeAck_;
      }
    }
    auto ack = client.Get("/ack");
    if (!ack || ack->status != 200) return false;
    for (int n : batch)
      if (n >= 0) confirmed_.insert(n);
    return true;
  }

  fs::path work_;
  std::atomic<int> written_{0};
  std::atomic<int> rotations_{0};
  std::set<int> received_, confirmed_;
  int64_t repeatedAfterAck_ = 0, repeatedBeforeAck_ = 0, foreign_ = 0;
};

void BM_CrashAndRotationSoak(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("zarvent-soak-bench-" + std::to_string(::getpid()));
  const fs::path work = root / "work";
  fs::create_directories(work / "logs");
  std::ofstream(work / "agent.json")
      << R"({"files": [{"section": "common", "paths": ["logs/*.log"]}]})";
  Soak soak(work);
  int kills = 0;
  for (auto _ : state) {
    const int port = freePort();
    pid_t pid = spawnAgent(work, port);
    if (!waitUntilReady(port)) throw std::runtime_error("the agent did not start");
    std::atomic<bool> stopWriting{false}, stopKilling{false};
    std::mutex agentLock;
    std::thread writer([&] { soak.writer(stopWriting); });
    std::thread killer([&] {
      std::mt19937 random(11);
      while (kills < kKills) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 260));
        std::lock_guard lock(agentLock);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++kills;
        pid = spawnAgent(work, port);
        if (!waitUntilReady(port)) throw std::runtime_error("the agent did not start again");
      }
      stopKilling = true;
    });
    while (!stopKilling) soak.collect(port);
    killer.join();
    stopWriting = true;
    writer.join();
    // Drain: nothing is written any more; pull until two empty batches in a row.
    for (int empty = 0, rounds = 0; empty < 2 && rounds < 10000; ++rounds) {
      const size_t before = soak.received_.size();
      if (soak.collect(port) && soak.received_.size() == before) ++empty;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  const int written = soak.written_;
  int lost = 0;
  for (int n = 1; n <= written; ++n) lost += soak.received_.count(n) == 0;
  state.counters["kills"] = kills;
  state.counters["records_written"] = written;
  state.counters["rotations"] = soak.rotations_.load();
  state.counters["lost"] = lost;
  state.counters["repeated_after_confirmed_ack"] = static_cast<double>(soak.repeatedAfterAck_);
  state.counters["repeated_before_ack"] = static_cast<double>(soak.repeatedBeforeAck_);
  std::printf(
      "soak: %d kills, %d records written, %d rotations\n"
      "  records lost                        %d (target 0)\n"
      "  repeated after a confirmed ack      %lld (target 0)\n"
      "  repeated before an ack (allowed)    %lld\n"
      "  records without n                   %lld (target 0)\n",
      kills, written, soak.rotations_.load(), lost, static_cast<long long>(soak.repeatedAfterAck_),
      static_cast<long long>(soak.repeatedBeforeAck_), static_cast<long long>(soak.foreign_));
  std::error_code ec;
  fs::remove_all(root, ec);
}

BENCHMARK(BM_CrashAndRotationSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
