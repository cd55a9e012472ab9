// JSON reading and writing in time linear in the document: an object of 250,000 members parsed
// (target: under 250 ms), and for the reader, the pretty writer (the shape of /watchmap) and
// texts appended to piece by piece, the time at twice the size over the time at the size
// (target: under 2.5; a quadratic path gives 4).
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

// The best of seven runs of `run` on `prepare(n)` and on `prepare(2n)`, taken in turn so that
// a busy moment of the machine weighs on both, as a ratio. Both sizes are well beyond the
// cache, so that the ratio shows the work and not where the bytes happen to be.
template <typename Prepare, typename Run>
double doublingRatio(Prepare prepare, Run run, size_t n) {
  const auto small = prepare(n);
  const auto large = prepare(2 * n);
  double s = 1e9, l = 1e9;
  for (int i = 0; i < 7; ++i) {
    s = std::min(s, secondsOf([&] { run(small); }));
    l = std::min(l, secondsOf([&] { run(large); }));
  }
  return l / s;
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
  double ratio = 0;
  for (auto _ : state)
    ratio = doublingRatio(
        flatObject, [](const std::string& text) { benchmark::DoNotOptimize(parse(text)); },
        200'000);
  state.counters["ratio_400k_to_200k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_ParseDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PrettyWatchMapDoublingRatio(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state)
    ratio = doublingRatio(
        watchMap, [](const Value& map) { benchmark::DoNotOptimize(toPretty(map)); }, 200'000);
  state.counters["ratio_400k_to_200k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_PrettyWatchMapDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

// A text grown by many small quoted and compact pieces, as callers build replies.
void BM_AppendPiecesDoublingRatio(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state)
    ratio = doublingRatio([](size_t n) { return n; },
                          [](size_t n) {
                            const Value number(12345);
                            std::string text;
                            for (size_t i = 0; i < n; ++i) {
                              appendQuoted(text, "rphost_1234/26123118.log");
                              appendCompact(text, number);
                            }
                            benchmark::DoNotOptimize(text);
                          },
                          1'000'000);
  state.counters["ratio_2M_to_1M"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_AppendPiecesDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
