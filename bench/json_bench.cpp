// JSON reading and writing in time linear in the document: an object of 250,000 members parsed
// (target: under 250 ms), and for the reader, the pretty writer (the shape of /watchmap) and
// texts appended to piece by piece, the time at twice the size over the time at the size
// (target: under 2.5; a quadratic path gives about 4).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

#include "json/Reader.h"
#include "json/Writer.h"

namespace {

using namespace zarvent::json;

// {"k0":0,"k1":1,...}: the shape of a large /ack body.
std::string flatObject(size_t members) {
  std::string text = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i != 0) text += ',';
    text += "\"/var/log/1c/rphost_" + std::to_string(i) + "/26123118.log\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

// A map of file names to small objects, as /watchmap shows its states.
Value watchMap(size_t files) {
  Object map;
  for (size_t i = 0; i < files; ++i) {
    Object state;
    state.append("position", static_cast<long long>(i * 977));
    state.append("section", "tj");
    state.append("format", "ONE_C_TECH_JOURNAL");
    map.append("/var/log/1c/rphost_" + std::to_string(i) + "/26123118.log",
               Value(std::move(state)));
  }
  return Value(std::move(map));
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of five runs at n and at 2n, as a ratio.
double doublingRatio(const std::function<void(size_t)>& work, size_t n) {
  double small = 1e9, large = 1e9;
  for (int run = 0; run < 5; ++run) {
    small = std::min(small, secondsOf([&] { work(n); }));
    large = std::min(large, secondsOf([&] { work(2 * n); }));
  }
  return large / small;
}

void BM_ParseObjectOf250000Members(benchmark::State& state) {
  const std::string text = flatObject(250'000);
  for (auto _ : state) {
    Value v = parse(text);
    if (v.asObject().size() != 250'000) state.SkipWithError("members lost");
    benchmark::DoNotOptimize(v);
  }
  state.counters["MB"] = double(text.size()) / 1e6;
  state.counters["target_ms_under"] = 250;
}
BENCHMARK(BM_ParseObjectOf250000Members)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseDoublingRatio(benchmark::State& state) {
  const std::string small = flatObject(100'000), large = flatObject(200'000);
  double ratio = 0;
  for (auto _ : state)
    ratio = doublingRatio(
        [&](size_t n) { benchmark::DoNotOptimize(parse(n == 100'000 ? small : large)); }, 100'000);
  state.counters["ratio_200k_to_100k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_ParseDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PrettyWatchMapDoublingRatio(benchmark::State& state) {
  const Value small = watchMap(100'000), large = watchMap(200'000);
  double ratio = 0;
  size_t bytes = 0;
  for (auto _ : state)
    ratio = doublingRatio(
        [&](size_t n) {
          std::string text = toPretty(n == 100'000 ? small : large);
          bytes = text.size();
          benchmark::DoNotOptimize(text);
        },
        100'000);
  state.counters["MB_at_200k"] = double(bytes) / 1e6;
  state.counters["ratio_200k_to_100k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_PrettyWatchMapDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

// A text grown by many small quoted and compact pieces, as callers build replies.
void BM_AppendPiecesDoublingRatio(benchmark::State& state) {
  const Value number(12345);
  double ratio = 0;
  for (auto _ : state)
    ratio = doublingRatio(
        [&](size_t n) {
          std::string text;
          for (size_t i = 0; i < n; ++i) {
            appendQuoted(text, "rphost_1234/26123118.log");
            appendCompact(text, number);
          }
          benchmark::DoNotOptimize(text);
        },
        500'000);
  state.counters["ratio_1M_to_500k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_AppendPiecesDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
