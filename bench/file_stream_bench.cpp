// Byte-read throughput of the parsers' file stream over a 256 MiB file held in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/server/BufferedRandomAccessFileStream.h"

namespace {

using zarvent::agent::server::BufferedRandomAccessFileStream;
using zarvent::agent::server::RandomAccessFile;

constexpr int64_t kFileSize = 256LL << 20;

// The file is written once per process, read once to warm the page cache, and removed at exit.
class BigFile {
 public:
  BigFile() {
    path_ = std::filesystem::temp_directory_path() /
            ("zarvent-stream-bench-" + std::to_string(::getpid()) + ".log");
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = (i % 97 == 96) ? '\n' : static_cast<char>('0' + i % 75);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    BufferedRandomAccessFileStream warm(RandomAccessFile::open(path_), 2 << 20);
    char buf[1 << 16];
    while (warm.read(buf, 0, sizeof buf) > 0) {
    }
  }
  ~BigFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const BigFile& bigFile() {
  static BigFile file;
  return file;
}

void BM_StreamRead(benchmark::State& state) {
  const auto& path = bigFile().path();
  for (auto _ : state) {
    BufferedRandomAccessFileStream stream(RandomAccessFile::open(path),
                                          static_cast<int32_t>(state.range(0)));
    uint64_t sum = 0;
    for (int b; (b = stream.read()) != BufferedRandomAccessFileStream::END_OF_DATA;) sum += b;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_StreamRead)->Arg(2 << 20)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamBread(benchmark::State& state) {
  const auto& path = bigFile().path();
  for (auto _ : state) {
    BufferedRandomAccessFileStream stream(RandomAccessFile::open(path), 2 << 20);
    int64_t sum = 0;
    for (int b; (b = stream.bread()) != -1;) sum += b;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_StreamBread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
