#include "parser/reader/ParallelJournalReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "TJCorpus.h"
#include "agent/server/StateTestSupport.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJSameBytes.h"
#include "parser/reader/ParserFileReader.h"
#include "parser/reader/ParserListStorage.h"

namespace zarvent::parser::reader {
namespace {

using agent::server::FileState;
using agent::server::FileStatePtr;
using agent::server::LogFormat;
namespace fs = std::filesystem;

// What reading a file in batches gave: every batch's records and the pending position after it.
struct Batches {
  std::vector<std::vector<std::string>> records;
  std::vector<int64_t> positions;
  bool operator==(const Batches&) const = default;
};

// Reads `file` in batches of at most `max` records, each batch acknowledged, until one is empty
// or `limit` batches were read; sequentially, or with `workers` parsing threads.
Batches readInBatches(const fs::path& file, int32_t max, int32_t workers, int limit = 1000) {
  auto state = std::make_shared<FileState>(file);
  state->setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  const ParserParameters params("", "logs/parser-errors", -1, 0, false);  // no dumps
  Batches out;
  for (int batch = 0; batch < limit; ++batch) {
    ParserListStorage storage;
    ParserFileReader reader(max, nullptr, false, &params, storage,
                            ParserFileReader::standardParsers());
    if (workers > 1) reader.parallelize(workers, ParserFileReader::journalParsers());
    reader.readFiles({state});
    reader.done();
    out.records.push_back(storage.records());
    out.positions.push_back(state->getNewPointer());
    state->setPointer(state->getNewPointer());
    if (storage.records().empty()) break;
  }
  return out;
}

size_t recordCount(const Batches& b) {
  size_t n = 0;
  for (const auto& r : b.records) n += r.size();
  return n;
}

// The realistic mix, bigger than a few chunks: the same records, batches and positions, with
// and without workers, for spools that end inside chunks, at none, and across the whole file.
TEST(ParallelJournalReaderTest, SameRecordsAndPositionsAsASequentialRead) {
  agent::server::testing::TempDir dir;
  const fs::path file = dir / "24010112.log";
  bench::TJCorpus::writeFile(file, 7, 22 << 20);
  const int64_t size = static_cast<int64_t>(fs::file_size(file));
  for (int32_t max : {INT_MAX, 30'000, 7'777}) {
    const Batches sequential = readInBatches(file, max, 1);
    const Batches parallel = readInBatches(file, max, 4);
    ASSERT_GT(recordCount(sequential), 1000u);
    EXPECT_EQ(sequential.positions.back(), size) << max;
    EXPECT_TRUE(parallel == sequential) << "max " << max;
  }
}

// Data that defeats the guesses: broken records and heads, garbage lines, "Context" events and
// quoted values over many lines that hold lines looking like record heads, cut at random.
TEST(ParallelJournalReaderTest, DataThatDefeatsTheCutsStillReadsAsInSequence) {
  agent::server::testing::TempDir dir;
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    onecf::testing::JournalNoise noise(seed);
    std::string data;
    if (seed == 4) {
      // Clean chunks, then one with broken records: the workers' part ends before it.
      bench::TJCorpus(seed).appendFile(data, 22 << 20);
      const size_t line = data.find("\r\n", 9 << 20) + 2;
      data.insert(line, noise.file(50) + "\r\n");
    }
    while (data.size() < (13u << 20)) data += noise.file(2000);
    if (seed == 3) {
      // A quoted value of many head-like lines around the first cut: that chunk cannot count.
      std::string value = "00:00.000001-1,CALL,Text='";
      while (value.size() < 256 * 1024) value += "\n12:34.567890-1,CALL,x=1";
      data.insert(ParallelJournalReader::CHUNK_SIZE - 1000, value + "'\r\n");
    }
    const fs::path file = dir / ("noise" + std::to_string(seed) + ".log");
    agent::server::testing::writeFile(file, data);
    for (int32_t max : {INT_MAX, 50'000}) {
      const Batches sequential = readInBatches(file, max, 1, 5);
      const Batches parallel = readInBatches(file, max, 3, 5);
      EXPECT_TRUE(parallel == sequential) << "seed " << seed << " max " << max;
    }
  }
}

// The cuts fall at record heads after a line feed, about a chunk apart, never before a
// "Context" event; what the workers hand on ends at one of them.
TEST(ParallelJournalReaderTest, CutsAtRecordHeadsAndChunksEndAtThem) {
  agent::server::testing::TempDir dir;
  const fs::path file = dir / "24010113.log";
  bench::TJCorpus::writeFile(file, 11, 20 << 20);
  const std::string data = agent::server::testing::readFile(file);
  auto raf = agent::server::RandomAccessFile::open(file);
  const auto cuts = ParallelJournalReader::cuts(*raf, 0, static_cast<int64_t>(data.size()),
                                                ParallelJournalReader::CHUNK_SIZE);
  ASSERT_GE(cuts.size(), 4u);
  int64_t before = 0;
  for (int64_t cut : cuts) {
    EXPECT_GE(cut - before, ParallelJournalReader::CHUNK_SIZE);
    EXPECT_LT(cut - before, ParallelJournalReader::CHUNK_SIZE + (1 << 20));
    EXPECT_EQ(data[static_cast<size_t>(cut - 1)], '\n');
    const std::string head = data.substr(static_cast<size_t>(cut), 40);
    EXPECT_TRUE(head[2] == ':' && head[5] == '.') << head;
    EXPECT_EQ(head.find(",Context,"), std::string::npos) << head;
    before = cut;
  }

  FileState state(file);
  state.setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  ParserListStorage storage;
  const ParserParameters params;
  ParallelJournalReader reader(4, ParserFileReader::journalParsers());
  const auto done = reader.read(state, 0, INT_MAX, {}, nullptr, &params, storage);
  EXPECT_EQ(done.position, cuts.back());
  EXPECT_EQ(done.stored, storage.storedCount());
  EXPECT_GT(done.stored, 0);
}

// A worker's parser that counts the chunks it is given.
class CountingParser : public LogParser {
 public:
  CountingParser(std::unique_ptr<LogParser> inner, std::atomic<int>& parses)
      : inner_(std::move(inner)), parses_(parses) {}
  int64_t bytesConsumed() const override { return inner_->bytesConsumed(); }
  void parse(FileState& state, const std::string& encoding, int64_t start, int32_t maxRecords,
             const agent::server::filter::FilterPtr& filter,
             const ParserParameters* params) override {
    ++parses_;
    inner_->parse(state, encoding, start, maxRecords, filter, params);
  }
  const std::vector<RowError>& rowErrors() const override { return inner_->rowErrors(); }
  void setStorage(ParserRecordsStorage* storage) override { inner_->setStorage(storage); }

 private:
  std::unique_ptr<LogParser> inner_;
  std::atomic<int>& parses_;
};

// A chunk is begun only when the space left can take it at the records per byte of the sample
// read before: none for a collector's batch, and for a larger one only chunks that are handed
// on, none parsed to be thrown away.
TEST(ParallelJournalReaderTest, ParsesOnlyTheChunksTheSpaceCanTake) {
  agent::server::testing::TempDir dir;
  const fs::path file = dir / "24010114.log";
  bench::TJCorpus::writeFile(file, 13, 30 << 20);
  const ParserParameters params;
  FileState state(file);
  state.setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  ParserListStorage sampleStorage;
  onecf::FastTJParser sampler;
  sampler.setStorage(&sampleStorage);
  sampler.parse(state, "", 0, ParallelJournalReader::SAMPLE_RECORDS, nullptr, &params);
  const ParallelJournalReader::Sample sample{sampler.bytesConsumed(),
                                             ParallelJournalReader::SAMPLE_RECORDS};
  auto raf = agent::server::RandomAccessFile::open(file);
  std::vector<int64_t> bounds{sample.bytes};
  for (int64_t cut : ParallelJournalReader::cuts(*raf, sample.bytes, raf->size(),
                                                 ParallelJournalReader::CHUNK_SIZE))
    bounds.push_back(cut);
  ASSERT_GE(bounds.size(), 6u);

  for (int32_t space : {1'000, 12'000, 40'000, INT_MAX}) {
    std::atomic<int> parses{0};
    ParallelJournalReader reader(4, [&](agent::server::logging::Logger logger) {
      return std::make_unique<CountingParser>(ParserFileReader::journalParsers()(logger), parses);
    });
    ParserListStorage storage;
    const auto done = reader.read(state, sample.bytes, space, sample, nullptr, &params, storage);
    const auto used = std::find(bounds.begin(), bounds.end(), done.position);
    ASSERT_NE(used, bounds.end()) << space;
    const int handed = static_cast<int>(used - bounds.begin());
    EXPECT_EQ(parses.load(), handed) << space;
    EXPECT_EQ(done.stored, storage.storedCount());
    EXPECT_LT(done.stored, space);
    const int least = space == 40'000    ? 1
                      : space == INT_MAX ? static_cast<int>(bounds.size()) - 1
                                         : 0;
    const int most = space == 1'000 ? 0 : static_cast<int>(bounds.size()) - 1;
    EXPECT_GE(handed, least) << space;
    EXPECT_LE(handed, most) << space;
  }
}

}  // namespace
}  // namespace zarvent::parser::reader
