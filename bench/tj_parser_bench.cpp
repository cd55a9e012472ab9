// Technological-journal parsing throughput over 256 MiB of the generated corpus in the page cache:
// into the null storage (parsing alone) and into the JSON stream storage over the reply pipe,
// drained by a second thread as the HTTP side would. "MB/s" counts megabytes of input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DrainedPipe.h"
#include "TJCorpus.h"
#include "agent/server/FileState.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "parser/ParserParameters.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace {

namespace fs = std::filesystem;
using zarvent::agent::server::FileState;
using zarvent::parser::ParserParameters;
using zarvent::parser::onecf::FastTJParser;

// 256 MiB unless ZARVENT_TJ_BENCH_MIB says otherwise (a small journal for profilers).
int64_t targetSize() {
  const char* mib = std::getenv("ZARVENT_TJ_BENCH_MIB");
  // The variable counts MiB and the shift turns it into bytes: 16 gives 16 << 20 = 16,777,216.
  return (mib ? std::atoll(mib) : 256LL) << 20;
}

// Owns a directory named after the process id, so runs at the same time do not share a journal,
// and removes it with everything in it at the end.
class Journal {
 public:
  Journal() {
    dir_ = fs::temp_directory_path() / ("zarvent-tj-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "23041512.log";
    zarvent::bench::TJCorpus::writeFile(path_, 1, static_cast<size_t>(targetSize()));
    // Taken from the finished file, not from the requested size, because the parse check compares
    // consumed bytes with it exactly.
    size_ = static_cast<int64_t>(fs::file_size(path_));
    std::ifstream warm(path_, std::ios::binary);
    std::string buf(1 << 20, '\0');
    // Reads to the end only to fill the page cache; the last, short block fails the stream and
    // ends the loop, but its bytes have been read by then.
    while (warm.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
  ~Journal() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return path_; }
  int64_t size() const { return size_; }

 private:
  fs::path dir_;
  fs::path path_;
  int64_t size_ = 0;
};

const Journal& journal() {
  // Built on the first call and shared by both benchmarks, which call this before their timed
  // loops, so writing and warming the journal is never measured.
  static Journal j;
  return j;
}

void report(benchmark::State& state, int64_t records) {
  state.SetBytesProcessed(state.iterations() * journal().size());
  // The library multiplies this per-iteration value by the iterations and divides by the time:
  // 268.4 MB over 10 iterations in 2 s shows about 1342.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(journal().size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["records"] = static_cast<double>(records);
}

void BM_TJParseIntoNullStorage(benchmark::State& state) {
  const Journal& j = journal();
  ParserParameters params;
  int64_t records = 0;
  for (auto _ : state) {
    // A new file state and parser for each iteration make every pass start from the beginning.
    FileState file(j.path());
    FastTJParser parser;
    zarvent::parser::reader::ParserNullStorage storage;
    parser.setStorage(&storage);
    parser.parse(file, "UTF-8", 0, INT_MAX, nullptr, &params);
    records = storage.storedCount();
    // A parse that stopped early would look fast, so a short count fails the benchmark instead of
    // reporting a rate.
    if (parser.bytesConsumed() != j.size())
      state.SkipWithError("not all of the journal was parsed");
  }
  report(state, records);
}
BENCHMARK(BM_TJParseIntoNullStorage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_TJParseIntoJsonStream(benchmark::State& state) {
  const Journal& j = journal();
  ParserParameters params;
  int64_t records = 0;
  for (auto _ : state) {
    records = zarvent::bench::parseIntoDrainedPipe([&](auto& storage) {
      FileState file(j.path());
      FastTJParser parser;
      parser.setStorage(&storage);
      parser.parse(file, "UTF-8", 0, INT_MAX, nullptr, &params);
    });
  }
  report(state, records);
}
// Real time matters here: the main thread's CPU time would leave out its waits for the draining
// thread.
BENCHMARK(BM_TJParseIntoJsonStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
