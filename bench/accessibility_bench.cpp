// The directory test of a "**" path over trees of 10,000 and 20,000 directories, with its reply
// written as the route writes it: one probe per directory, so the time should double with the
// tree. Target: the ratio under 2.5.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/server/handler/AccessibilityHandler.h"
#include "json/Writer.h"

namespace {

using zarvent::agent::server::handler::AccessibilityHandler;

// root/<a>/<b>: `directories` leaves under 100 top directories.
struct Tree {
  explicit Tree(size_t directories) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "accessibility-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    for (size_t i = 0; i < directories; ++i)
      std::filesystem::create_directories(root + "/" + std::to_string(i % 100) + "/" +
                                          std::to_string(i / 100));
  }
  ~Tree() { std::filesystem::remove_all(root); }
  std::string root;
};

double secondsToCheck(const Tree& tree, size_t& results) {
  const auto start = std::chrono::steady_clock::now();
  const auto checked = AccessibilityHandler::checkWildcard(tree.root + "/**/x.log", {});
  zarvent::json::Array list;
  for (const auto& r : checked) list.push_back(r.toJson());
  benchmark::DoNotOptimize(zarvent::json::toPretty(zarvent::json::Value(std::move(list))));
  results = checked.size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AccessibilityTreeDoublingRatio(benchmark::State& state) {
  const Tree small(10'000), large(20'000);
  double ratio = 0, largeSeconds = 0;
  size_t results = 0;
  for (auto _ : state) {
    double s = 1e9, l = 1e9;
    for (int run = 0; run < 3; ++run) {
      s = std::min(s, secondsToCheck(small, results));
      l = std::min(l, secondsToCheck(large, results));
    }
    ratio = l / s;
    largeSeconds = l;
  }
  // Every directory and the root itself, plus the 100 top directories.
  if (results != 20'000 + 100 + 1) state.SkipWithError("not every directory was tested");
  state.counters["ms_at_20k"] = largeSeconds * 1e3;
  state.counters["ratio_20k_to_10k"] = ratio;
  state.counters["target_ratio_under"] = 2.5;
}
BENCHMARK(BM_AccessibilityTreeDoublingRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
