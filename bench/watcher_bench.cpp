// One change-detection cycle of a section's watcher when nothing changed: with 1,000 and 10,000
// watched files in one directory, and with a "**" tree of 1,000 directories holding one file
// each. Target: under 50 ms per 1,000 unchanged files. A cycle that made a new state (which
// opens and reads the file) fails the benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "agent/server/FileWatcher.h"

namespace {

using zarvent::agent::server::FileWatcher;

struct Tree {
  explicit Tree(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    root = ::mkdtemp(tmpl.data());
  }
  ~Tree() { std::filesystem::remove_all(root); }
  void file(const std::string& rel) {
    auto p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "00:01.000000-1,EVENT,0,process=rphost\n";
  }
  std::string root;
};

void runCycles(benchmark::State& state, FileWatcher& watcher, size_t files) {
  std::lock_guard lock(watcher);
  watcher.checkFiles();  // the first cycle reports what the subtree observers have not seen
  auto before = watcher.getStates();
  if (before.size() != files) state.SkipWithError("not every file is watched");
  for (auto _ : state) watcher.checkFiles();
  if (watcher.getStates() != before) state.SkipWithError("an unchanged cycle made new states");
  state.counters["files"] = double(files);
}

void BM_UnchangedFilesInOneDirectory(benchmark::State& state) {
  const auto n = size_t(state.range(0));
  Tree tree("watcher-bench");
  for (size_t i = 0; i < n; ++i) tree.file("logs/" + std::to_string(i) + ".log");
  FileWatcher watcher;
  watcher.addFilesToWatch(tree.root + "/logs/*.log", nullptr, 86'400'000, nullptr, "UTF-8");
  watcher.initialize();
  runCycles(state, watcher, n);
}
BENCHMARK(BM_UnchangedFilesInOneDirectory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UnchangedDoubleStarTree(benchmark::State& state) {
  Tree tree("watcher-bench-tree");
  size_t files = 0;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c, ++files)
        tree.file("1c/" + std::to_string(a) + "/" + std::to_string(b) + "/rphost_" +
                  std::to_string(c) + "/x.log");
  FileWatcher watcher;
  watcher.addFilesToWatch(tree.root + "/1c/**/rphost_*/*.log", nullptr, 86'400'000, nullptr,
                          "UTF-8");
  watcher.initialize();
  runCycles(state, watcher, files);
}
BENCHMARK(BM_UnchangedDoubleStarTree)->Unit(benchmark::kMillisecond);

}  // namespace
