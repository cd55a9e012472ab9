#include "parser/reader/ParserFileReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/server/IOException.h"
#include "agent/server/TreeDir.h"
#include "agent/server/WatcherHarness.h"
#include "json/Writer.h"

namespace zarvent::parser::reader {
namespace {

using agent::server::FileState;
using agent::server::FileStatePtr;
using agent::server::LogFormat;
using zarvent::testing::ListStorage;
using zarvent::testing::TreeDir;

// Stores `records` records of 10 bytes each (fewer when `max` says so), then fails if asked to.
class CountingParser : public LogParser {
 public:
  int64_t bytesConsumed() const override { return consumed_; }
  void setStorage(ParserRecordsStorage* s) override { storage_ = s; }
  void parse(FileState& state, const std::string&, int64_t start, int32_t max,
             const agent::server::filter::FilterPtr&, const ParserParameters*) override {
    starts.push_back(start);
    consumed_ = 0;
    int32_t available = records.at(state.getFileName().value());
    for (int32_t i = 0; i < available && i < max; ++i) {
      storage_->put(Record{{"n", json::Value(int64_t(i))}});
      consumed_ += 10;
    }
    if (failAfter) throw std::runtime_error("broken record");
  }
  std::map<std::string, int32_t> records;
  std::vector<int64_t> starts;
  bool failAfter = false;

 private:
  ParserRecordsStorage* storage_ = nullptr;
  int64_t consumed_ = 0;
};

struct Fixture {
  TreeDir dir;
  ListStorage storage;
  CountingParser* parser = nullptr;

  FileStatePtr file(const std::string& name, int32_t records, int64_t pointer = 0,
                    std::optional<LogFormat> format = LogFormat::ONE_C_TECH_JOURNAL) {
    dir.write(name, std::string(size_t(records) * 10, 'x'));
    auto s = std::make_shared<FileState>(dir / name);
    s->setLogFormat(format);
    s->setPointer(pointer);
    s->setNewPointer(pointer);
    counts[name] = records;
    return s;
  }
  ParserFileReader reader(int32_t max, bool draft = false,
                          const ParserParameters* params = nullptr) {
    auto p = std::make_unique<CountingParser>();
    p->records = counts;
    parser = p.get();
    ParserFileReader::Parsers parsers;
    parsers[LogFormat::ONE_C_TECH_JOURNAL] = std::move(p);
    return ParserFileReader(max, nullptr, draft, params, storage, std::move(parsers));
  }
  std::map<std::string, int32_t> counts;
};

TEST(ParserFileReader, SpoolLimitSharesTheSpaceAcrossFilesAndWatchers) {
  Fixture f;
  auto a = f.file("a", 60), b = f.file("b", 60), c = f.file("c", 10);
  c->setNewPointer(77);  // left by an earlier batch that was never acknowledged
  auto reader = f.reader(150);
  EXPECT_EQ(reader.readFiles({a, b}), 120);
  EXPECT_EQ(reader.readFiles({c}), 130);
  auto small = f.reader(100);
  f.storage.records.clear();
  EXPECT_EQ(small.readFiles({a, b, c}), 100);
  EXPECT_EQ(f.parser->starts, (std::vector<int64_t>{0, 0})) << "the third file is not visited";
  EXPECT_EQ(a->getNewPointer(), 600);
  EXPECT_EQ(b->getNewPointer(), 400);
  EXPECT_EQ(c->getNewPointer(), 0) << "an unvisited file's pending position is its committed one";
}

TEST(ParserFileReader, FilesWithNothingToReadKeepTheirPosition) {
  Fixture f;
  auto atEof = f.file("eof", 3, 30);
  auto empty = f.file("empty", 0);
  auto unknown = f.file("unknown", 3, 0, LogFormat::UNKNOWN);
  auto pdh = f.file("pdh", 3, 10, LogFormat::PERFOMANCE_MONITOR);  // no parser for it yet
  auto gone = f.file("gone", 3, 10);
  f.dir.remove("gone");
  auto reader = f.reader(100);
  EXPECT_EQ(reader.readFiles({atEof, empty, unknown, pdh, gone}), 0);
  EXPECT_TRUE(f.parser->starts.empty());
  EXPECT_EQ(atEof->getNewPointer(), 30);
  EXPECT_EQ(unknown->getNewPointer(), 0);
  EXPECT_EQ(pdh->getNewPointer(), 10);
  EXPECT_EQ(gone->getNewPointer(), 10);
}

// The same state over several reads: each read looks at the file afresh, so a file truncated,
// deleted or brought back between two reads is seen as it is now.
TEST(ParserFileReader, EveryReadSeesTheFileAsItIsNow) {
  Fixture f;
  auto a = f.file("a", 3);
  auto acknowledged = [&](ParserFileReader& reader) {
    reader.readFiles({a});
    a->setPointer(a->getNewPointer());
    return a->getPointer();
  };
  {
    auto reader = f.reader(100);
    EXPECT_EQ(acknowledged(reader), 30);
  }
  f.dir.write("a", std::string(10, 'x'));  // truncated below the position
  {
    auto reader = f.reader(100);
    EXPECT_EQ(acknowledged(reader), 30) << "read again from 0";
    EXPECT_EQ(f.parser->starts, std::vector<int64_t>{0});
  }
  f.dir.remove("a");
  {
    auto reader = f.reader(100);
    EXPECT_EQ(acknowledged(reader), 30) << "a deleted file keeps its position";
    EXPECT_TRUE(f.parser->starts.empty());
  }
  f.dir.write("a", std::string(50, 'x'));
  {
    auto reader = f.reader(100);
    reader.readFiles({a});
    EXPECT_EQ(f.parser->starts, std::vector<int64_t>{30}) << "back, and longer";
  }
}

// A read that took nothing after the position (a last record a later event may complete) is
// not parsed again while the file keeps its length and the state its saved form; a parse with
// another token limit, a grown file, a new position or a failed parse is parsed again.
TEST(ParserFileReader, AnUnchangedTailThatGaveNothingIsNotParsedAgain) {
  Fixture f;
  auto t = f.file("t", 3, 10);
  f.counts["t"] = 0;  // the 20 bytes after the position hold no record to take
  auto parsedFrom = [&](const ParserParameters* params = nullptr, bool fail = false) {
    auto reader = f.reader(100, false, params);
    f.parser->failAfter = fail;
    EXPECT_EQ(reader.readFiles({t}), 0);
    EXPECT_EQ(t->getNewPointer(), t->getPointer());
    return f.parser->starts;
  };
  const std::vector<int64_t> none, from10{10}, from20{20};
  EXPECT_EQ(parsedFrom(), from10);
  EXPECT_EQ(parsedFrom(), none) << "the same bytes";
  t->setListedLength(30);
  EXPECT_EQ(parsedFrom(), none) << "as the cycle before the read listed it";
  t->setListedLength(std::nullopt);
  const ParserParameters shorter("", "logs/parser-errors", 100, 0, false);
  EXPECT_EQ(parsedFrom(&shorter), from10) << "another token limit";
  EXPECT_EQ(parsedFrom(), from10);
  f.dir.append("t", "yyyyy");
  EXPECT_EQ(parsedFrom(), from10) << "grown";
  t->setPointer(20);
  t->setNewPointer(20);
  EXPECT_EQ(parsedFrom(), from20) << "a new position";
  EXPECT_EQ(parsedFrom(), none);
  f.dir.append("t", "yyyyy");
  EXPECT_EQ(parsedFrom(nullptr, true), from20);
  EXPECT_EQ(parsedFrom(nullptr, true), from20) << "a failure is met again";
}

// With the journal parser: a last event that may still be completed is left, and once the file
// grows the state that met it reads what a state that never met it reads.
TEST(ParserFileReader, AHeldLastRecordIsReadOnceTheFileGrows) {
  TreeDir dir;
  const std::string path = dir.write("23041512.log",
                                     "00:01.000000-0,TLOCK,1,Context=own\r\n"
                                     "00:01.000001-0,Context,1,Context=other\r\n");
  auto state = std::make_shared<FileState>(path);
  state->setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  auto read = [&](const FileStatePtr& s) {
    ListStorage storage;
    ParserFileReader reader(100, nullptr, false, nullptr, storage,
                            ParserFileReader::standardParsers());
    reader.readFiles({s});
    s->setPointer(s->getNewPointer());
    std::vector<std::string> texts;
    for (const auto& r : storage.records) {
      texts.emplace_back();
      json::appendCompact(texts.back(), r);
    }
    return texts;
  };
  EXPECT_EQ(read(state).size(), 1u);
  const int64_t held = state->getPointer();
  EXPECT_EQ(held, 36);
  EXPECT_TRUE(read(state).empty());
  EXPECT_TRUE(read(state).empty());
  EXPECT_EQ(state->getPointer(), held);
  dir.append("23041512.log", "00:02.000000-0,CALL,1,a=1\r\n00:03.000000-0,CALL,1,a=2\r\n");
  auto fresh = std::make_shared<FileState>(path);
  fresh->setLogFormat(LogFormat::ONE_C_TECH_JOURNAL);
  fresh->setPointer(held);
  fresh->setNewPointer(held);
  const std::vector<std::string> expected = read(fresh);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(read(state), expected);
  EXPECT_EQ(state->getPointer(), fresh->getPointer());
}

TEST(ParserFileReader, FailedParseKeepsWhatWasStoredBeforeTheFailure) {
  Fixture f;
  auto a = f.file("a", 5, 20), b = f.file("b", 2);
  auto reader = f.reader(100);
  f.parser->failAfter = true;
  EXPECT_EQ(reader.readFiles({a, b}), 7) << "the loop goes on with the next file";
  EXPECT_EQ(a->getNewPointer(), 20 + 50);
  EXPECT_EQ(a->getPointer(), 20);
}

// A position the file cannot hold is taken as a truncated file: read from 0, with a WARN naming
// the file; a parse failure is an ERROR naming the file.
TEST(ParserFileReader, ImpossiblePositionsReadFromTheStartAndFailuresAreErrors) {
  using agent::server::logging::Level;
  struct Capture : agent::server::logging::LoggerNode {
    bool isEnabled(Level) const override { return true; }
    void write(Level level, std::string_view message) const override {
      entries.emplace_back(level, std::string(message));
    }
    bool contains(Level level, const std::string& start) const {
      for (const auto& [l, m] : entries)
        if (l == level && m.rfind(start, 0) == 0) return true;
      return false;
    }
    mutable std::vector<std::pair<Level, std::string>> entries;
  };
  auto capture = std::make_shared<Capture>();
  for (const int64_t pointer : {int64_t(-500), int64_t(31), int64_t(1'000'000'000)}) {
    Fixture f;
    auto a = f.file("a", 3, pointer);
    auto p = std::make_unique<CountingParser>();
    p->records = f.counts;
    CountingParser* parser = p.get();
    ParserFileReader::Parsers parsers;
    parsers[LogFormat::ONE_C_TECH_JOURNAL] = std::move(p);
    ParserFileReader reader(100, nullptr, false, nullptr, f.storage, std::move(parsers),
                            agent::server::logging::Logger(capture));
    EXPECT_EQ(reader.readFiles({a}), 3) << pointer;
    EXPECT_EQ(parser->starts, std::vector<int64_t>{0}) << pointer;
    EXPECT_EQ(a->getPointer(), 0);
    EXPECT_EQ(a->getNewPointer(), 30);
    EXPECT_TRUE(capture->contains(Level::WARN, "Position " + std::to_string(pointer) + " of file " +
                                                   *a->getFile() + " lies outside its 30 bytes"))
        << pointer;
    parser->failAfter = true;
    a->setPointer(30 - 1);
    reader.readFiles({a});
    EXPECT_TRUE(capture->contains(
        Level::ERROR, "Error during reading file " + *a->getFile() + ": broken record"));
  }
}

// The storage of a reply whose collector has gone away.
class ClosedPipeStorage : public ParserRecordsStorage {
 public:
  void put(const Record&) override { throw agent::server::IOException("Pipe closed"); }
  int32_t storedCount() const override { return 0; }
};

TEST(ParserFileReader, FailingStorageEndsTheReadAndRecordsNoPosition) {
  Fixture f;
  auto a = f.file("a", 5, 20), b = f.file("b", 2);
  a->setNewPointer(40);  // left by an earlier batch that was never acknowledged
  auto parser = std::make_unique<CountingParser>();
  parser->records = f.counts;
  CountingParser* counting = parser.get();
  ParserFileReader::Parsers parsers;
  parsers[LogFormat::ONE_C_TECH_JOURNAL] = std::move(parser);
  ClosedPipeStorage closed;
  ParserFileReader reader(100, nullptr, false, nullptr, closed, std::move(parsers));
  try {
    reader.readFiles({a, b});
    FAIL() << "the storage's failure must reach the caller";
  } catch (const agent::server::IOException& e) {
    EXPECT_STREQ(e.what(), "Pipe closed");
  }
  EXPECT_EQ(counting->starts.size(), 1u) << "no later file is parsed for a reply that is gone";
  EXPECT_EQ(a->getNewPointer(), 20);
  EXPECT_EQ(b->getNewPointer(), 0);
}

TEST(ParserFileReader, DraftParsesFromTheStartAndStoresNoPosition) {
  Fixture f;
  auto a = f.file("a", 3, 30);  // at its end: a draft reads it all the same
  a->setNewPointer(25);
  auto reader = f.reader(100, true);
  EXPECT_EQ(reader.readFiles({a}), 3);
  EXPECT_EQ(f.parser->starts, (std::vector<int64_t>{0}));
  EXPECT_EQ(a->getNewPointer(), 25);
}

}  // namespace
}  // namespace zarvent::parser::reader
