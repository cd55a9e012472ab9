// PDH parsing over a generated 256 MiB log with 100 counter columns in the page cache, written
// in UTF-8 and in windows-1251: into the null storage (parsing alone), into the JSON stream
// storage over the reply pipe drained by a second thread, and a poll that finds one new row at
// the end of the file. "MB/s" counts megabytes of input; each figure is printed beside its
// target.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DrainedPipe.h"
#include "agent/server/FileState.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "parser/ParserParameters.h"
#include "parser/perfmon/PMParser.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace {

namespace fs = std::filesystem;
using zarvent::agent::server::FileState;
using zarvent::parser::ParserParameters;
using zarvent::parser::perfmon::PMParser;

// The timestamp column counts as one of these: the loops over columns start at 1, so a row holds
// 99 counters.
constexpr int COLUMNS = 100;

// 256 MiB unless ZARVENT_PDH_BENCH_MIB says otherwise (a small log for profilers).
int64_t targetSize() {
  // Whole MiB are shifted into bytes, so the default 256 gives 268435456.
  const char* mib = std::getenv("ZARVENT_PDH_BENCH_MIB");
  return (mib ? std::atoll(mib) : 256LL) << 20;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Owns one generated log on disk: the constructor writes it and the destructor deletes it. The
// instances are statics in log(), so a file is made once and lives until the program exits.
class PdhLog {
 public:
  // `cyrillic` holds the counter object's name in the file's encoding.
  PdhLog(const std::string& name, const std::string& cyrillic) {
    // The process id keeps concurrent runs apart; both encodings share this directory.
    dir_ = fs::temp_directory_path() / ("zarvent-pdh-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / name;
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    std::string row = "\"(PDH-TSV 4.0) (Russian Standard Time)(-180)\"";
    for (int c = 1; c < COLUMNS; ++c)
      row += "\t\"\\\\SRV-1C-01\\" + cyrillic + "(" + std::to_string(c) + ")\\% Time\"";
    row += "\r\n";
    out << row;
    // The header counts towards the size too. The loop checks before it adds a row, so the file
    // passes the target by less than one row.
    int64_t written = static_cast<int64_t>(row.size());
    char number[32];
    for (int n = 0; written < targetSize(); ++n) {
      // One row per second on a fixed date: n = 3661 gives 01:01:01, and after 86400 rows the
      // clock starts again at 00:00:00.
      row = "\"" + two(4) + "/" + two(13) + "/2021 " + two(n / 3600 % 24) + ":" + two(n / 60 % 60) +
            ":" + two(n % 60) + ".123\"";
      for (int c = 1; c < COLUMNS; ++c) {
        // Blank cells run diagonally through the table, two or three to a row: n = 0 blanks
        // columns 37 and 74, n = 36 blanks 1, 38 and 75.
        if ((n + c) % 37 == 0) {
          row += "\t\" \"";
          continue;
        }
        // Values differ in length from cell to cell: n = 1, c = 2 gives 65.007921.
        std::snprintf(number, sizeof number, "\t\"%d.%06d\"", (n * 31 + c * 17) % 100000,
                      (n * 7919 + c) % 1000000);
        row += number;
      }
      row += "\r\n";
      out << row;
      written += static_cast<int64_t>(row.size());
      // Row lengths vary, so the last one is remembered for lastRowStart().
      lastRow_ = static_cast<int64_t>(row.size());
    }
    // Closing flushes the stream; measured earlier, the file size could miss buffered rows.
    out.close();
    size_ = static_cast<int64_t>(fs::file_size(path_));
    // Reading the file through once brings it into the page cache. The short read at the end fails
    // the stream and ends the loop.
    std::ifstream warm(path_, std::ios::binary);
    std::string buf(1 << 20, '\0');
    while (warm.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
  ~PdhLog() {
    std::error_code ec;
    // Error codes keep the destructor from throwing. Removing the directory fails while the other
    // log is still in it, so the last log destroyed takes it away.
    fs::remove(path_, ec);
    fs::remove(dir_, ec);
  }
  const fs::path& path() const { return path_; }
  int64_t size() const { return size_; }
  int64_t lastRowStart() const { return size_ - lastRow_; }

 private:
  fs::path dir_;
  fs::path path_;
  int64_t size_ = 0;
  int64_t lastRow_ = 0;
};

// Each log is generated on the first request for its encoding, so a filtered run writes just what
// it uses. Callers ask before their timed loop, which keeps generation out of the figures.
const PdhLog& log(int encoding) {
  if (encoding == 0) {
    static PdhLog utf8("utf8.tsv", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x86\xD0\xB5\xD1\x81\xD1\x81");
    return utf8;
  }
  static PdhLog cp1251("cp1251.tsv", "\xCF\xF0\xEE\xF6\xE5\xF1\xF1");
  return cp1251;
}

// Must agree with the choice in log(), as this name is also what the parser is told to decode.
const char* encodingName(int encoding) { return encoding == 0 ? "UTF-8" : "windows-1251"; }

// Needs a benchmark registered with an Arg, since it reads range(0) for the label. The target is
// only shown, not compared.
void report(benchmark::State& state, const PdhLog& file, int64_t records, double target) {
  state.SetLabel(encodingName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * file.size());
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["target_MB/s"] = target;
  state.counters["records"] = static_cast<double>(records);
}

void BM_PdhParseIntoNullStorage(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  const PdhLog& file = log(encoding);
  ParserParameters params;
  PMParser parser;
  int64_t records = 0;
  for (auto _ : state) {
    FileState fs(file.path());
    zarvent::parser::reader::ParserNullStorage storage;
    // The parser outlives each iteration but the storage does not, so it is set anew before every
    // parse.
    parser.setStorage(&storage);
    parser.parse(fs, encodingName(encoding), 0, INT_MAX, nullptr, &params);
    records = storage.storedCount();
    // The rate is computed from the full file size, so it holds only if the parser consumed every
    // byte.
    if (parser.bytesConsumed() != file.size()) state.SkipWithError("not all of the log was read");
  }
  report(state, file, records, 300);
}
BENCHMARK(BM_PdhParseIntoNullStorage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void BM_PdhParseIntoJsonStream(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  const PdhLog& file = log(encoding);
  ParserParameters params;
  PMParser parser;
  int64_t records = 0;
  for (auto _ : state) {
    // The helper supplies the storage, and the callback must attach it before parsing. Its result
    // is reported as the record count.
    records = zarvent::bench::parseIntoDrainedPipe([&](auto& storage) {
      FileState fs(file.path());
      parser.setStorage(&storage);
      parser.parse(fs, encodingName(encoding), 0, INT_MAX, nullptr, &params);
    });
  }
  report(state, file, records, 150);
}
// Wall time is used because a second thread drains the pipe, and the main thread's CPU time would
// leave that work out.
BENCHMARK(BM_PdhParseIntoJsonStream)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// A collector's poll of a big log with one new row: the header again, then that row.
void BM_PdhPollOneNewRow(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  const PdhLog& file = log(encoding);
  ParserParameters params;
  PMParser parser;
  // Built once outside the loop, so the polls share it and its construction is not timed.
  FileState fs(file.path());
  for (auto _ : state) {
    zarvent::parser::reader::ParserNullStorage storage;
    parser.setStorage(&storage);
    // Parsing starts at the byte offset of the last row, yet two records are expected, as the
    // header is delivered again before it.
    parser.parse(fs, encodingName(encoding), file.lastRowStart(), 1024, nullptr, &params);
    if (storage.storedCount() != 2) state.SkipWithError("the poll did not find header and row");
  }
  state.SetLabel(encodingName(encoding));
  // The inverted rate gives seconds per poll: 1000 polls in 0.5 s show as 0.0005, under the target
  // of 0.001.
  state.counters["s/poll"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["target_s/poll"] = 0.001;
}
BENCHMARK(BM_PdhPollOneNewRow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
