// The collector's whole road, end to end: the real agent on a generated backlog of 256 MiB, of
// technological-journal files or of PDH performance logs, pulled over HTTP in batches of
// max=100000, each acknowledged by the next pull. Reports input MB/s (wall clock and per CPU
// second of the agent), the time to the first body byte of a pull, and the agent's peak resident
// memory above its idle size, each beside its target. Then the costs a collector's choices add
// at its default batch of max=1024, each measured against the plain pull in the same run: gzip,
// parser workers (also at max=100000, where they pay in wall-clock time) and a filter that
// passes every record. Last, the fixed cost of a pull: the per-CPU rate at small batches beside
// max=100000, what an empty pull costs, how many bytes the agent reads per byte it serves, and a
// backlog spread over 10,000 and 100,000 files.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"
#include "TJCorpus.h"

#ifndef ZARVENT_AGENT_PATH
#error "ZARVENT_AGENT_PATH must name the agent executable"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zarvent::bench::cpuSeconds;
using zarvent::bench::freePort;
using zarvent::bench::statusKiB;

constexpr int64_t kBacklogBytes = 256LL << 20;
constexpr int kFiles = 4;

// The generated journal corpus, one seed per file.
void writeJournal(const fs::path& file, int64_t bytes) {
  static uint64_t seed = 100;
  zarvent::bench::TJCorpus::writeFile(file, seed++, static_cast<size_t>(bytes));
}

// A PDH log with 100 counter columns: the header row of counter names, then one sample a second.
void writePdh(const fs::path& file, int64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::string row = "\"(PDH-TSV 4.0) (Russian Standard Time)(-180)\"";
  for (int c = 1; c < 100; ++c)
    row += "\t\"\\\\SRV-1C-01\\Процесс(rphost_" + std::to_string(c) + ")\\% загрузки ЦП\"";
  row += "\r\n";
  out << row;
  int64_t written = static_cast<int64_t>(row.size());
  char cell[40];
  for (int64_t n = 0; written < bytes; ++n) {
    std::snprintf(cell, sizeof cell, "\"01/%02d/2024 %02d:%02d:%02d.000\"",
                  static_cast<int>(1 + n / 86400 % 28), static_cast<int>(n / 3600 % 24),
                  static_cast<int>(n / 60 % 60), static_cast<int>(n % 60));
    row = cell;
    for (int c = 1; c < 100; ++c) {
      std::snprintf(cell, sizeof cell, "\t\"%d.%06d\"", static_cast<int>((n * 31 + c) % 100000),
                    static_cast<int>((n * 7919 + c) % 1000000));
      row += cell;
    }
    row += "\r\n";
    out << row;
    written += static_cast<int64_t>(row.size());
  }
}

// Pulls the backlog of `kFiles` files made by `write` (named "<n><extension>") to its end.
// `targetMBPerCpuS` is the throughput target, 0 for none.
void pullBacklog(benchmark::State& state, void (*write)(const fs::path&, int64_t),
                 const std::string& extension, double targetMBPerCpuS) {
  fs::path root =
      fs::temp_directory_path() / ("zarvent-collector-bench-" + std::to_string(::getpid()));
  fs::path work = root / "work";
  fs::create_directories(work / "logs");
  int64_t input = 0;
  for (int i = 0; i < kFiles; ++i) {
    fs::path file = work / "logs" / ("240101" + std::to_string(10 + i) + extension);
    write(file, kBacklogBytes / kFiles);
    input += static_cast<int64_t>(fs::file_size(file));
  }
  std::ofstream(work / "agent.json") << R"({"files": [{"section": "bench", "paths": ["logs/*)" +
                                            extension + R"("], "dead time": "3650d"}]})";

  const int port = freePort();
  pid_t pid =
      zarvent::bench::spawnAgent(work, {"-config", "agent.json", "-port", std::to_string(port)},
                                 /*keepStderr=*/true);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(600));
  for (int i = 0; i < 500 && !client.Get("/ping"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int64_t idleKiB = statusKiB(pid, "VmHWM");
  const double cpuBefore = cpuSeconds(pid);

  int64_t records = 0, received = 0, pulls = 0;
  double firstByteMs = 0, worstFirstByteMs = 0;
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (bool more = true; more;) {
      Clock::time_point asked = Clock::now();
      bool first = true;
      int64_t body = 0, separators = 0;
      auto result = client.Get(
          pulls == 0 ? "/logrecords?section=bench&max=100000"
                     : "/logrecords?section=bench&max=100000&ack",
          [&](const char* data, size_t n) {
            if (first) {
              double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
              if (pulls == 0) firstByteMs = ms;
              worstFirstByteMs = std::max(worstFirstByteMs, ms);
              first = false;
            }
            body += static_cast<int64_t>(n);
            separators += std::count(data, data + n, '\n');
            return true;
          });
      if (!result || result->status != 200) {
        state.SkipWithError("a pull failed");
        break;
      }
      ++pulls;
      received += body;
      // "[\n" + records joined by ",\n" + "\n]": a body with records holds records + 1 line
      // feeds outside the records (multi-line values are escaped inside them).
      int64_t n = body > 4 ? separators - 1 : 0;
      records += n;
      more = n > 0;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds(pid) - cpuBefore;
  const int64_t peakKiB = statusKiB(pid, "VmHWM");
  client.Get("/shutdown");
  int status = 0;
  for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  fs::remove_all(root);

  const double mb = static_cast<double>(input) / 1e6;
  state.counters["input_MB"] = mb;
  state.counters["input_MB_per_s"] = mb / seconds;
  state.counters["input_MB_per_cpu_s"] = cpu > 0 ? mb / cpu : 0;
  if (targetMBPerCpuS > 0) state.counters["target_MB_per_cpu_s"] = targetMBPerCpuS;
  state.counters["agent_cpu_s"] = cpu;
  state.counters["first_byte_ms"] = firstByteMs;
  state.counters["worst_first_byte_ms"] = worstFirstByteMs;
  state.counters["target_first_byte_ms"] = 50;
  state.counters["peak_MiB_above_idle"] = static_cast<double>(peakKiB - idleKiB) / 1024.0;
  state.counters["target_peak_MiB"] = 64;
  state.counters["records"] = static_cast<double>(records);
  state.counters["pulls"] = static_cast<double>(pulls);
  state.counters["reply_MB"] = static_cast<double>(received) / 1e6;
}

void BM_CollectorPullsBacklog(benchmark::State& state) {
  pullBacklog(state, writeJournal, ".log", 200);
}
BENCHMARK(BM_CollectorPullsBacklog)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Every batch of a PDH file starts with its header row again, so the records number the
// samples plus one header per file and pull. Only the first-byte and memory targets apply.
void BM_CollectorPullsPdhBacklog(benchmark::State& state) {
  pullBacklog(state, writePdh, ".tsv", 0);
}
BENCHMARK(BM_CollectorPullsPdhBacklog)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One journal file the road-cost rows share, made on first use and removed at exit.
const fs::path& roadCorpus() {
  struct Corpus {
    fs::path root =
        fs::temp_directory_path() / ("zarvent-collector-road-" + std::to_string(::getpid()));
    Corpus() {
      fs::create_directories(root / "logs");
      zarvent::bench::TJCorpus::writeFile(root / "logs" / "24010110.log", 300,
                                          static_cast<size_t>(96) << 20);
    }
    ~Corpus() { fs::remove_all(root); }
  };
  static Corpus corpus;
  return corpus.root;
}

// A fresh agent (with a store of its own) started with `extra` options pulls the road corpus to
// its end as `options` say.
zarvent::bench::PullStats pullRoad(const std::vector<std::string>& extra,
                                   const zarvent::bench::PullOptions& options) {
  const fs::path& corpus = roadCorpus();
  static int run = 0;
  const fs::path work = corpus / ("work-" + std::to_string(run++));
  fs::create_directories(work);
  zarvent::bench::BenchAgent::configure(work, (corpus / "logs" / "*.log").string());
  zarvent::bench::PullStats stats;
  {
    zarvent::bench::BenchAgent agent(work, extra);
    stats = agent.pullAll("bench", options);
  }
  fs::remove_all(work);
  return stats;
}

// One way of pulling the road corpus: the agent's extra options and the collector's pull.
struct RoadWay {
  std::vector<std::string> extra;
  zarvent::bench::PullOptions options;
};

// Pulls the road corpus each way, the ways taken in turn for `rounds` rounds so that a busy
// moment of a shared machine falls on all of them; per way the least CPU and the least wall
// time of its rounds (the other figures of its cheapest round).
std::vector<zarvent::bench::PullStats> pullRoads(const std::vector<RoadWay>& ways, int rounds = 2) {
  std::vector<zarvent::bench::PullStats> best(ways.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < ways.size(); ++i) {
      zarvent::bench::PullStats s = pullRoad(ways[i].extra, ways[i].options);
      if (round == 0 || s.failed) {
        best[i] = s;
        continue;
      }
      if (best[i].failed) continue;
      const double wall = std::min(best[i].wallSeconds, s.wallSeconds);
      if (s.agentCpuSeconds < best[i].agentCpuSeconds) best[i] = s;
      best[i].wallSeconds = wall;
    }
  }
  return best;
}

double mbPerCpuSecond(const zarvent::bench::PullStats& s) {
  const double mb =
      static_cast<double>(fs::file_size(roadCorpus() / "logs" / "24010110.log")) / 1e6;
  return s.agentCpuSeconds > 0 ? mb / s.agentCpuSeconds : 0;
}

// gzip at the collector's batch size: at least half the plain pull's rate per CPU second.
void BM_CollectorGzipAtSpool(benchmark::State& state) {
  zarvent::bench::PullStats plain, gzip;
  for (auto _ : state) {
    const auto runs = pullRoads({{{}, {.max = 1024}}, {{}, {.max = 1024, .gzip = true}}});
    plain = runs[0];
    gzip = runs[1];
  }
  if (plain.failed || gzip.failed || plain.records != gzip.records)
    state.SkipWithError("a pull failed or the records differ");
  state.counters["plain_MB_per_cpu_s"] = mbPerCpuSecond(plain);
  state.counters["gzip_MB_per_cpu_s"] = mbPerCpuSecond(gzip);
  state.counters["gzip_rate_ratio"] = mbPerCpuSecond(gzip) / mbPerCpuSecond(plain);
  state.counters["target_gzip_rate_ratio_min"] = 0.5;
  state.counters["gzip_reply_share"] =
      static_cast<double>(gzip.replyBytes) / static_cast<double>(plain.replyBytes);
  state.counters["records"] = static_cast<double>(plain.records);
}
BENCHMARK(BM_CollectorGzipAtSpool)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Parser workers: at the collector's batch no more CPU than one parser (at most 1.2 times); at
// max=100000 they still gain wall-clock time.
void BM_CollectorParserWorkers(benchmark::State& state) {
  zarvent::bench::PullStats spool[3], large[3];
  const int workers[3] = {1, 2, 4};
  for (auto _ : state) {
    std::vector<RoadWay> ways;
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::string> args{"-parserworkers", std::to_string(workers[i])};
      ways.push_back({args, {.max = 1024}});
      ways.push_back({args, {.max = 100000}});
    }
    const auto runs = pullRoads(ways);
    for (int i = 0; i < 3; ++i) {
      spool[i] = runs[static_cast<size_t>(2 * i)];
      large[i] = runs[static_cast<size_t>(2 * i + 1)];
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (spool[i].failed || large[i].failed || spool[i].records != spool[0].records ||
        large[i].records != spool[0].records)
      state.SkipWithError("a pull failed or the records differ");
  }
  state.counters["w1_1024_MB_per_cpu_s"] = mbPerCpuSecond(spool[0]);
  for (int i = 1; i < 3; ++i) {
    const std::string w = "w" + std::to_string(workers[i]);
    state.counters[w + "_1024_cpu_ratio"] = spool[i].agentCpuSeconds / spool[0].agentCpuSeconds;
    state.counters[w + "_100000_cpu_ratio"] = large[i].agentCpuSeconds / large[0].agentCpuSeconds;
    state.counters[w + "_100000_wall_gain"] = large[0].wallSeconds / large[i].wallSeconds;
  }
  state.counters["target_1024_cpu_ratio_max"] = 1.2;
  state.counters["target_100000_wall_gain_min"] = 1.2;
}
BENCHMARK(BM_CollectorParserWorkers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A filter that passes every record costs at most 1.25 times the CPU of none.
void BM_CollectorPassAllFilter(benchmark::State& state) {
  zarvent::bench::PullStats none, passAll;
  for (auto _ : state) {
    const auto runs = pullRoads(
        {{{}, {.max = 1024}},
         {{},
          {.max = 1024, .filter = R"({"property":"event","operation":"filled","pattern":""})"}}});
    none = runs[0];
    passAll = runs[1];
  }
  if (none.failed || passAll.failed || none.records != passAll.records ||
      none.replyBytes != passAll.replyBytes)
    state.SkipWithError("a pull failed or the replies differ");
  state.counters["none_MB_per_cpu_s"] = mbPerCpuSecond(none);
  state.counters["pass_all_MB_per_cpu_s"] = mbPerCpuSecond(passAll);
  state.counters["pass_all_cpu_ratio"] = passAll.agentCpuSeconds / none.agentCpuSeconds;
  state.counters["target_pass_all_cpu_ratio_max"] = 1.25;
}
BENCHMARK(BM_CollectorPassAllFilter)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A journal tree made once per run: `files` files of `bytes` in all under a directory of its own.
const fs::path& journalTree(int files, size_t bytes) {
  struct Tree {
    fs::path root;
    Tree(int files, size_t bytes) {
      root =
          fs::temp_directory_path() / ("zarvent-collector-tree-" + std::to_string(::getpid()) +
                                       "-" + std::to_string(files) + "-" + std::to_string(bytes));
      fs::create_directories(root / "logs");
      for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.log", 24010100 + i);
        zarvent::bench::TJCorpus::writeFile(root / "logs" / name, 500 + static_cast<uint64_t>(i),
                                            bytes / static_cast<size_t>(files));
      }
    }
    ~Tree() { fs::remove_all(root); }
  };
  static std::map<std::pair<int, size_t>, std::unique_ptr<Tree>> trees;
  auto& tree = trees[{files, bytes}];
  if (!tree) tree = std::make_unique<Tree>(files, bytes);
  return tree->root;
}

int64_t treeBytes(const fs::path& root) {
  int64_t total = 0;
  for (const auto& e : fs::directory_iterator(root / "logs")) total += e.file_size();
  return total;
}

// What one agent's pull of a whole tree cost, seen from outside.
struct TreePull {
  zarvent::bench::PullStats stats;
  double mbPerCpuS = 0;
  double readPerInputByte = 0;  // bytes the agent read per byte of input
  double cpuMsPerPull = 0;
  double emptyPullCpuMs = 0;   // of an acknowledged pull that finds nothing new
  double switchesPerPull = 0;  // voluntary context switches of the agent's threads
  double switchesPerEmptyPull = 0;
  double peakMiB = 0;          // while pulling
  double watchMapSeconds = 0;  // -1 when /watchmap did not answer within 30 s
};

TreePull pullTree(const fs::path& root, int max, bool emptyPulls = false, bool watchMap = false) {
  static int run = 0;
  const fs::path work = root / ("work-" + std::to_string(run++));
  fs::create_directories(work);
  zarvent::bench::BenchAgent::configure(work, (root / "logs" / "*.log").string());
  TreePull out;
  {
    zarvent::bench::BenchAgent agent(work);
    const int64_t readBefore = agent.bytesRead();
    out.stats = agent.pullAll("bench", {.max = max});
    const int64_t input = treeBytes(root);
    out.mbPerCpuS = out.stats.agentCpuSeconds > 0
                        ? static_cast<double>(input) / 1e6 / out.stats.agentCpuSeconds
                        : 0;
    out.readPerInputByte =
        static_cast<double>(agent.bytesRead() - readBefore) / static_cast<double>(input);
    out.cpuMsPerPull = out.stats.agentCpuSeconds * 1e3 / static_cast<double>(out.stats.pulls);
    out.switchesPerPull =
        static_cast<double>(out.stats.voluntarySwitches) / static_cast<double>(out.stats.pulls);
    if (emptyPulls) {
      constexpr int kEmpty = 2000;
      const double before = agent.cpuSeconds();
      const int64_t switchesBefore = agent.voluntarySwitches();
      for (int i = 0; i < kEmpty; ++i)
        agent.client().Get("/logrecords?section=bench&max=" + std::to_string(max) + "&ack");
      out.emptyPullCpuMs = (agent.cpuSeconds() - before) * 1e3 / kEmpty;
      out.switchesPerEmptyPull =
          static_cast<double>(agent.voluntarySwitches() - switchesBefore) / kEmpty;
    }
    out.peakMiB = agent.peakMiB();
    if (watchMap) {
      // Given 30 s: a map that takes longer shows as -1.
      agent.client().set_read_timeout(std::chrono::seconds(30));
      const auto asked = zarvent::bench::Clock::now();
      auto reply = agent.client().Get("/watchmap");
      out.watchMapSeconds =
          reply && reply->status == 200 ? zarvent::bench::secondsSince(asked) : -1;
    }
  }
  fs::remove_all(work);
  return out;
}

// Small batches against max=100000 on one file: max=1024 keeps at least 0.8 of the large
// batch's rate per CPU second and max=64 at least 0.3; max=1 (on a smaller file) shows how
// much more than it serves a pull reads. An empty pull on a one-file section stays under
// 0.2 ms of CPU. The voluntary context switches of the agent per pull show how often its
// threads hand a pull on to one another.
void BM_CollectorBatchSizes(benchmark::State& state) {
  TreePull large, spool, small, single;
  for (auto _ : state) {
    const fs::path& one = journalTree(1, static_cast<size_t>(96) << 20);
    large = pullTree(one, 100000);
    spool = pullTree(one, 1024, /*emptyPulls=*/true);
    small = pullTree(one, 64);
    single = pullTree(journalTree(1, static_cast<size_t>(1) << 20), 1);
  }
  for (const TreePull* p : {&large, &spool, &small, &single})
    if (p->stats.failed) state.SkipWithError("a pull failed");
  state.counters["max100000_MB_per_cpu_s"] = large.mbPerCpuS;
  state.counters["max1024_MB_per_cpu_s"] = spool.mbPerCpuS;
  state.counters["max64_MB_per_cpu_s"] = small.mbPerCpuS;
  state.counters["max1_MB_per_cpu_s"] = single.mbPerCpuS;
  state.counters["max1024_rate_ratio"] = spool.mbPerCpuS / large.mbPerCpuS;
  state.counters["target_max1024_rate_ratio_min"] = 0.8;
  state.counters["max64_rate_ratio"] = small.mbPerCpuS / large.mbPerCpuS;
  state.counters["target_max64_rate_ratio_min"] = 0.3;
  state.counters["max1024_read_per_input_byte"] = spool.readPerInputByte;
  state.counters["max1_read_per_input_byte"] = single.readPerInputByte;
  state.counters["empty_pull_cpu_ms"] = spool.emptyPullCpuMs;
  state.counters["target_empty_pull_cpu_ms_max"] = 0.2;
  state.counters["max1024_cpu_ms_per_pull"] = spool.cpuMsPerPull;
  state.counters["max1024_switches_per_pull"] = spool.switchesPerPull;
  state.counters["max64_switches_per_pull"] = small.switchesPerPull;
  state.counters["empty_pull_switches"] = spool.switchesPerEmptyPull;
}
BENCHMARK(BM_CollectorBatchSizes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The same backlog in one file and spread over 10,000 files, at max=1024: the many files keep
// at least 0.67 of the one file's rate per CPU second.
void BM_CollectorManyFiles(benchmark::State& state) {
  TreePull one, many;
  for (auto _ : state) {
    one = pullTree(journalTree(1, static_cast<size_t>(96) << 20), 1024);
    many = pullTree(journalTree(10000, static_cast<size_t>(96) << 20), 1024);
  }
  if (one.stats.failed || many.stats.failed || one.stats.records == 0 || many.stats.records == 0)
    state.SkipWithError("a pull failed");
  state.counters["files1_MB_per_cpu_s"] = one.mbPerCpuS;
  state.counters["files10000_MB_per_cpu_s"] = many.mbPerCpuS;
  state.counters["files10000_rate_ratio"] = many.mbPerCpuS / one.mbPerCpuS;
  state.counters["target_files10000_rate_ratio_min"] = 0.67;
  state.counters["files10000_cpu_ms_per_pull"] = many.cpuMsPerPull;
}
BENCHMARK(BM_CollectorManyFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 100,000 files of about 1 KiB: a pull at max=1024 under 20 ms of CPU, the agent's peak
// resident memory under 96 MiB, and /watchmap answered in under 2 s.
void BM_Collector100000Files(benchmark::State& state) {
  TreePull many;
  for (auto _ : state)
    many = pullTree(journalTree(100000, static_cast<size_t>(100) << 20), 1024,
                    /*emptyPulls=*/false, /*watchMap=*/true);
  if (many.stats.failed || many.stats.records == 0) state.SkipWithError("a pull failed");
  state.counters["cpu_ms_per_pull"] = many.cpuMsPerPull;
  state.counters["target_cpu_ms_per_pull_max"] = 20;
  state.counters["peak_MiB"] = many.peakMiB;
  state.counters["target_peak_MiB_max"] = 96;
  state.counters["watchmap_s"] = many.watchMapSeconds;
  state.counters["target_watchmap_s_max"] = 2;
  state.counters["MB_per_cpu_s"] = many.mbPerCpuS;
  state.counters["pulls"] = static_cast<double>(many.stats.pulls);
}
BENCHMARK(BM_Collector100000Files)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
