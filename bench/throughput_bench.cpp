// The throughput table: every figure of a journal backlog served to a collector, each beside its
// target, on the generated corpus. Figures are per CPU second or ratios to a reference measured
// in the same run (`cat | cat` of the same files, one file of the same total size), never bare
// times, as the machine is shared. ZARVENT_BENCH_MIB sets the backlog of the whole road (2048 by
// default), ZARVENT_BENCH_FILES the count of the many-files backlog (10000).
#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"
#include "DrainedPipe.h"
#include "TJCorpus.h"
#include "agent/server/FileState.h"
#include "parser/ParserParameters.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace {

namespace fs = std::filesystem;
using zarvent::agent::server::FileState;
using zarvent::bench::BenchAgent;
using zarvent::bench::Clock;
using zarvent::bench::secondsSince;
using zarvent::bench::TJCorpus;
using zarvent::parser::ParserParameters;
using zarvent::parser::onecf::FastTJParser;

int64_t envInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

double cpuClock(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the files once, so every measurement starts from the page cache.
void warm(const std::vector<fs::path>& files) {
  std::vector<char> buf(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
}

int64_t totalSize(const std::vector<fs::path>& files) {
  int64_t n = 0;
  for (const auto& f : files) n += static_cast<int64_t>(fs::file_size(f));
  return n;
}

// Wall seconds of `cat files | cat > /dev/null`.
double catCat(const std::vector<fs::path>& files) {
  std::string command = "cat";
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " | cat > /dev/null";
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return secondsSince(start);
}

// MB of input per CPU second of the parsing thread on `file`, the best of three: into the null
// storage, or into the reply's JSON stream drained by a second thread as the HTTP side would
// (`withDrain` is then the rate per CPU second of both threads).
double parserRate(const fs::path& file, bool json, double* withDrain = nullptr) {
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  double best = 0;
  ParserParameters params;
  for (int run = 0; run < 3; ++run) {
    FileState state(file);
    FastTJParser parser;
    double cpu = 0;
    if (!json) {
      zarvent::parser::reader::ParserNullStorage storage;
      parser.setStorage(&storage);
      const double before = cpuClock(CLOCK_THREAD_CPUTIME_ID);
      parser.parse(state, "UTF-8", 0, INT_MAX, nullptr, &params);
      cpu = cpuClock(CLOCK_THREAD_CPUTIME_ID) - before;
    } else {
      const double before = cpuClock(CLOCK_THREAD_CPUTIME_ID);
      const double processBefore = cpuClock(CLOCK_PROCESS_CPUTIME_ID);
      zarvent::bench::parseIntoDrainedPipe([&](zarvent::parser::reader::ParserStreamStorage& s) {
        parser.setStorage(&s);
        parser.parse(state, "UTF-8", 0, INT_MAX, nullptr, &params);
      });
      cpu = cpuClock(CLOCK_THREAD_CPUTIME_ID) - before;
      const double both = cpuClock(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
      if (withDrain && both > 0) *withDrain = std::max(*withDrain, mb / both);
    }
    // The last record may be held for a "Context" event that could still complete it.
    if (static_cast<int64_t>(fs::file_size(file)) - parser.bytesConsumed() > (64 << 10)) {
      std::fprintf(stderr, "not all of %s was parsed\n", file.c_str());
      return 0;
    }
    if (cpu > 0) best = std::max(best, mb / cpu);
  }
  return best;
}

struct Row {
  std::string figure;
  std::string value;
  std::string target;
  bool met;
};

void print(const std::vector<Row>& rows) {
  std::printf("\n| %-76s | %-22s | %-8s | %s\n", "figure", "measured", "target", "");
  std::printf("|%s|%s|%s|\n", std::string(78, '-').c_str(), std::string(24, '-').c_str(),
              std::string(10, '-').c_str());
  for (const auto& r : rows)
    std::printf("| %-76s | %-22s | %-8s | %s\n", r.figure.c_str(), r.value.c_str(),
                r.target.c_str(), r.met ? "met" : "NOT MET");
}

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("zarvent-throughput-" + std::to_string(::getpid()));
  const int64_t roadMiB = envInt("ZARVENT_BENCH_MIB", 2048);
  const int64_t manyFiles = envInt("ZARVENT_BENCH_FILES", 10000);
  constexpr int kRoadFiles = 8;
  constexpr int64_t kManyTotal = 256LL << 20;
  std::vector<Row> rows;
  int failures = 0;
  try {
    // The whole road's backlog: eight files of the corpus.
    const fs::path road = root / "road";
    fs::create_directories(road / "logs");
    std::vector<fs::path> roadFiles;
    for (int i = 0; i < kRoadFiles; ++i) {
      roadFiles.push_back(road / "logs" / ("240101" + std::to_string(10 + i) + ".log"));
      TJCorpus::writeFile(roadFiles.back(), 1000 + i,
                          static_cast<size_t>(roadMiB << 20) / kRoadFiles);
    }
    warm(roadFiles);

    // The parser alone, on the first file.
    const double nullRate = parserRate(roadFiles[0], false);
    double jsonWithDrain = 0;
    const double jsonRate = parserRate(roadFiles[0], true, &jsonWithDrain);
    rows.push_back({"parser to a null sink, MB of input per CPU-second", fixed(nullRate, 0),
                    ">= 400", nullRate >= 400});
    rows.push_back({"parser to the reply's JSON, MB of input per CPU-second (with the reader)",
                    fixed(jsonRate, 0) + " (" + fixed(jsonWithDrain, 0) + ")", ">= 250",
                    jsonRate >= 250});

    // The whole road, then cat | cat of the same files.
    const double roadMB = static_cast<double>(totalSize(roadFiles)) / 1e6;
    BenchAgent::configure(road, "logs/*.log");
    zarvent::bench::PullStats roadStats;
    double roadPeak = 0;
    {
      BenchAgent agent(road);
      roadStats = agent.pullAll("bench");
      roadPeak = agent.peakMiB();
    }
    warm(roadFiles);
    const double catSeconds = catCat(roadFiles);
    if (roadStats.failed) ++failures;
    const double roadCpuRate =
        roadStats.agentCpuSeconds > 0 ? roadMB / roadStats.agentCpuSeconds : 0;
    const double catRatio = roadStats.wallSeconds > 0 ? catSeconds / roadStats.wallSeconds : 0;
    rows.push_back({"whole road (HTTP, max=100000, ack), MB of input per agent CPU-second",
                    fixed(roadCpuRate, 0), ">= 200", roadCpuRate >= 200});
    rows.push_back({"whole road, wall rate as a ratio to cat | cat of the same files",
                    fixed(catRatio, 3) + " (cat " + fixed(roadMB / catSeconds, 0) + " MB/s)",
                    ">= 0.20", catRatio >= 0.20});

    // Many small files against one file of the same total size.
    const fs::path many = root / "many";
    const fs::path one = root / "one";
    fs::create_directories(many / "logs");
    fs::create_directories(one / "logs");
    std::vector<fs::path> manyPaths;
    for (int64_t i = 0; i < manyFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "24010112-%05lld.log", static_cast<long long>(i));
      manyPaths.push_back(many / "logs" / name);
      TJCorpus::writeFile(manyPaths.back(), 5000 + static_cast<uint64_t>(i),
                          static_cast<size_t>(kManyTotal / manyFiles));
    }
    const fs::path oneFile = one / "logs" / "24010112.log";
    TJCorpus::writeFile(oneFile, 5000, static_cast<size_t>(totalSize(manyPaths)));
    warm(manyPaths);
    warm({oneFile});
    BenchAgent::configure(many, "logs/*.log");
    BenchAgent::configure(one, "logs/*.log");
    zarvent::bench::PullStats manyStats, oneStats;
    double manyPeak = 0;
    {
      BenchAgent agent(many);
      manyStats = agent.pullAll("bench");
      manyPeak = agent.peakMiB();
    }
    {
      BenchAgent agent(one);
      oneStats = agent.pullAll("bench");
    }
    if (manyStats.failed || oneStats.failed) ++failures;
    const double manyRatio =
        manyStats.wallSeconds > 0 ? oneStats.wallSeconds / manyStats.wallSeconds : 0;
    rows.push_back({std::to_string(manyFiles) +
                        " files of backlog, wall rate as a ratio to one file of the same size",
                    fixed(manyRatio, 2), ">= 0.67", manyRatio >= 0.67});
    rows.push_back({"first body byte of a reply, ms (first pull; worst of all pulls)",
                    fixed(roadStats.firstByteMs, 1) + "; " + fixed(roadStats.worstFirstByteMs, 1),
                    "< 50", roadStats.worstFirstByteMs < 50});
    rows.push_back({"peak resident memory, MiB (" + std::to_string(roadMiB) + " MiB backlog; " +
                        std::to_string(manyFiles) + " files)",
                    fixed(roadPeak, 1) + "; " + fixed(manyPeak, 1), "< 96",
                    roadPeak < 96 && manyPeak < 96});
    std::printf(
        "whole road: %.0f MB in %.1f s wall, %.1f agent CPU-s, %lld records, reply %.2fx "
        "the input, %lld pulls\n",
        roadMB, roadStats.wallSeconds, roadStats.agentCpuSeconds,
        static_cast<long long>(roadStats.records),
        static_cast<double>(roadStats.replyBytes) / (roadMB * 1e6),
        static_cast<long long>(roadStats.pulls));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "throughput bench failed: %s\n", e.what());
    ++failures;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  print(rows);
  return failures == 0 ? 0 : 1;
}
