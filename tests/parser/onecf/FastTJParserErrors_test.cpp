// Parse errors of the technological-journal reader and its lock lists: their messages, the
// fragment dumps, the capacity limits, and reading on after a record that cannot be parsed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/server/FileState.h"
#include "agent/server/logging/Logger.h"
#include "parser/ParseException.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/onecf/TJTestSupport.h"
#include "support/TempDir.h"

namespace zarvent::parser::onecf {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using zarvent::testing::TempDir;

// A record line of exactly `length` bytes, line end included.
std::string recordOf(size_t length, const std::string& event = "CALL") {
  // For the default event the head takes 24 bytes, so a length of 200 leaves 174 for the filler
  // and 2 for the line end. The length must be at least the head plus 2, or the unsigned
  // subtraction wraps.
  std::string head = "00:01.000000-0," + event + ",1,a=";
  return head + std::string(length - head.size() - 2, 'x') + "\r\n";
}

// One broken journal and the error it must cause. The message leaves out the line and file, which
// the test appends itself; lines count from 0 at the start of the parse.
struct ErrorCase {
  const char* name;
  std::string content;
  const char* message;
  int line;
};

class TJErrors : public ::testing::TestWithParam<ErrorCase> {};

// A valid record to put before a broken one; the test recognises it at the start of the content
// and then expects one delivered record and not zero.
const std::string R1 = "00:01.000000-0,CALL,1,a=b\r\n";

TEST_P(TJErrors, ReportMessageLineAndFile) {
  const ErrorCase& c = GetParam();
  TempDir dir("tj-errors");
  // The dump directory is a relative path, so the test has to run inside the temporary directory
  // for the fragments to land there.
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", c.content);
  const ParseRun run = parseFile(file);
  // Must be fatal, because the lines after it dereference the error.
  ASSERT_TRUE(run.error) << (run.otherError ? *run.otherError : "no error");
  EXPECT_EQ(*run.error, std::string(c.message) + " at line " + std::to_string(c.line) + "; file " +
                            file.string());
  // The broken record's line has ended: the record before it is delivered and the position
  // moves past both, so the file is not read again for ever.
  EXPECT_EQ(run.records.size(), c.content.rfind(R1, 0) == 0 ? 1u : 0u);
  EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(c.content.size()));
  EXPECT_FALSE(fs::is_empty(dir.path() / "logs" / "parser-errors")) << "the fragment is dumped";
}

INSTANTIATE_TEST_SUITE_P(
    Reader, TJErrors,
    ::testing::Values(
        ErrorCase{"CommaInAHead", R1 + "c,d\r\n", "wrong comma appearing", 1},
        ErrorCase{"QuoteInAName", "00:01.000000-0,CALL,1,x\"=1\r\n", "wrong quotation mark appear",
                  0},
        ErrorCase{"ApostropheInAName", "00:01.000000-0,CALL,1,x'=1\r\n", "wrong apostrophe appear",
                  0},
        ErrorCase{"HyphenAfterClosingQuote", "00:01.000000-0,CALL,1,a=\"b\"-\r\n",
                  "wrong hyphen appearing", 0},
        ErrorCase{"EqualsAfterClosingApostrophe", "00:01.000000-0,CALL,1,a='b'=\r\n",
                  "wrong equals appearing", 0},
        ErrorCase{"SymbolAfterClosingQuote", "00:01.000000-0,CALL,1,a=\"b\"c\r\n",
                  "wrong symbol appearing", 0},
        ErrorCase{"LineStartingWithEquals", R1 + "=x\r\n", "wrong equals appearing", 1},
        ErrorCase{"LineStartingWithHyphen", R1 + "-x\r\n", "wrong hyphen appearing", 1},
        ErrorCase{"ByteFF",
                  "00:01.000000-0,CALL,1,a=b\xFF"
                  "c\r\n",
                  "wrong utf-8 symbol", 0},
        ErrorCase{"LoneContinuationByte", "00:01.000000-0,CALL,1,a=\x80\r\n", "wrong utf-8 symbol",
                  0},
        ErrorCase{"MissingContinuationByte",
                  "00:01.000000-0,CALL,1,a=\xD0"
                  "A\r\n",
                  "wrong utf-8 symbol", 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// These records are sound as journal lines; what fails is the list inside the Locks value.
// Wrapping the value in one kind of quotation mark lets the other kind appear in the list.
INSTANTIATE_TEST_SUITE_P(
    Locks, TJErrors,
    ::testing::Values(
        ErrorCase{"LineBreakAfterType", "00:01.000000-0,TLOCK,1,Locks=\"R1 Exclusive\r\nF=1\"\r\n",
                  "wrong line break appearing", 0},
        ErrorCase{"CommaAfterSpace", "00:01.000000-0,TLOCK,1,Locks='R1,x'\r\n",
                  "wrong comma appearing", 0},
        ErrorCase{"EqualsInType", "00:01.000000-0,TLOCK,1,Locks='R1 Ex=1'\r\n",
                  "wrong equals appearing", 0},
        ErrorCase{"SymbolAfterQuotedValue", "00:01.000000-0,TLOCK,1,Locks='R1 Ex F=\"a\"b'\r\n",
                  "wrong symbol appearing", 0},
        ErrorCase{"ApostropheForType", "00:01.000000-0,TLOCK,1,Locks=\"R1 'x\"\r\n",
                  "wrong apostrophe appear", 0},
        ErrorCase{"QuoteForType", "00:01.000000-0,TLOCK,1,Locks='R1 \"x'\r\n",
                  "wrong quotation mark appear", 0},
        ErrorCase{"ApostropheAfterQuotedValue", "00:01.000000-0,TLOCK,1,Locks=R1 Ex F=\"a\"'\r\n",
                  "wrong apostrophe appear", 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// Collects what is logged.
class LogCapture : public agent::server::logging::LoggerNode {
 public:
  // Accepting each level lets tests check that nothing unexpected was logged, not just that an
  // error was.
  bool isEnabled(agent::server::logging::Level) const override { return true; }
  void write(agent::server::logging::Level level, std::string_view message) const override {
    std::lock_guard lock(mutex_);
    // The message is only a view, so it is copied to stay readable after the call.
    entries.emplace_back(level, std::string(message));
  }
  // Mutable because write is const. Tests read it without the lock, which is fine once the parse
  // has returned.
  mutable std::vector<std::pair<agent::server::logging::Level, std::string>> entries;

 private:
  mutable std::mutex mutex_;
};

// Bytes in memory of which the reader first sees `shown`; the rest arrives right after the reader
// has met the end of the data once, as when the writer completes a record during a read.
class GrowingInput : public FastTJParser::Input {
 public:
  // Publishes only the first part of the data: cur is the next byte to read, lim the end of what
  // is visible and limOffset the position of lim in the journal. The pointers lead into all_, so
  // the object must stay where it was built.
  GrowingInput(std::string all, size_t shown) : all_(std::move(all)), shown_(shown) {
    cur = data();
    lim = data() + shown_;
    limOffset = static_cast<int64_t>(shown_);
  }
  bool refill() override {
    // The first call reports the end although more data exists; the second one reveals the rest.
    // This imitates a writer that finishes the record just after the reader ran out of bytes.
    if (!grown_) {
      grown_ = true;
      return false;
    }
    if (shown_ == all_.size()) return false;
    // The bytes were in memory from the start, so growing moves only the limit and cur stays
    // valid.
    shown_ = all_.size();
    lim = data() + shown_;
    limOffset = static_cast<int64_t>(shown_);
    return true;
  }
  // Serves from the whole text, not just the visible part. A count past the end is cut short, but
  // an offset past the end throws.
  std::string_view bytesAt(int64_t off, size_t n) override {
    return std::string_view(all_).substr(static_cast<size_t>(off), n);
  }
  void seek(int64_t off) override { cur = data() + off; }

 private:
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(all_.data()); }
  std::string all_;
  size_t shown_;
  bool grown_ = false;
};

// A last record cut anywhere is incomplete, not broken: it is read again from its start and
// every record is delivered once, whether the rest arrives during the read or after it.
TEST(TJIncomplete, ARecordCutAtEveryByteIsDeliveredOnceWithoutAnError) {
  // The records carry what makes a cut awkward: doubled quotation marks, a line break inside a
  // quoted value, a lock list and characters of several bytes. Their a properties number them 0 to
  // 3.
  const std::string content =
      "00:01.000000-1,CALL,1,a=0,Usr=ÐÑÑÑ,b='x''y'\r\n"
      "00:02.000000-2,DBMSSQL,2,a=1,Sql=\"SELECT \"\"q\"\"\n FROM t\",c=â¬\r\n"
      "00:03.000000-3,TLOCK,3,a=2,Locks='Reference.R1 Exclusive Fld1=1 Fld2=\"x\"',"
      "d=ð\r\n"
      "00:04.000000-4,CALL,1,a=3,e=\"Ðº\"\r\n";
  for (const bool duringTheRead : {true, false}) {
    // Runs from nothing to the complete text, both ends included, so cuts between records and
    // after the last one are tested as well.
    for (size_t cut = 0; cut <= content.size(); ++cut) {
      // A fresh log, parser and storage for each cut keep one cut's records and messages out of
      // the next one's checks.
      auto capture = std::make_shared<LogCapture>();
      FastTJParser parser{agent::server::logging::Logger(capture)};
      CollectingStorage storage;
      parser.setStorage(&storage);
      ParserParameters params("", "no-dumps", -1, 0, false);
      if (duringTheRead) {
        GrowingInput input(content, cut);
        parser.parseInput(input, "23041512.log", "23041512.log", 100, nullptr, nullptr, &params);
      } else {
        FastTJParser::MemoryInput input(std::string_view(content).substr(0, cut));
        parser.parseInput(input, "23041512.log", "23041512.log", 100, nullptr, nullptr, &params);
      }
      // Has to be saved now, because the second parse replaces the parser's count with its own.
      const int64_t consumed = parser.bytesConsumed();
      // Even if the rest arrives during the read, the first parse must not report a position
      // beyond the bytes it was first shown.
      ASSERT_LE(consumed, static_cast<int64_t>(cut));
      FastTJParser::MemoryInput rest(content, 0, consumed);
      parser.parseInput(rest, "23041512.log", "23041512.log", 100, nullptr, nullptr, &params);
      // Each parse counts from its own start, so the two counts must add up to the whole content.
      EXPECT_EQ(consumed + parser.bytesConsumed(), static_cast<int64_t>(content.size()));

      std::string seen;
      for (const auto& r : storage.records) seen += r.find("a")->asString();
      // Joining the numbers shows a lost, repeated or misplaced record at once: a record delivered
      // twice would give 01123, for example.
      EXPECT_EQ(seen, "0123") << "cut at " << cut
                              << (duringTheRead ? ", rest during the read" : "");
      // An unfinished record may leave other messages, but not an error, since nothing in it is
      // malformed.
      for (const auto& [level, message] : capture->entries)
        EXPECT_NE(level, agent::server::logging::Level::ERROR)
            << "cut at " << cut << ": " << message;
    }
  }
}

TEST(TJDump, HoldsTheFailingRecordAnd256BytesAfterTheError) {
  TempDir dir("tj-dump");
  WorkingDirectory inside(dir.path());
  std::string content;
  for (int i = 0; i < 5; ++i) content += recordOf(200);             // 0 .. 999
  content += recordOf(200);                                         // 1000 .. 1199
  std::string second = "00:01.000000-0,CALL,1,b=\"";                // from 1200
  // The filler is sized so that the closing quotation mark falls on offset 1498. The Z right after
  // it is the wrong symbol.
  second += std::string(1498 - 1200 - second.size(), 'y') + "\"Z";  // the Z at 1499
  content += second + std::string(400, 'z');
  const fs::path file = dir.write("23041512.log", content);

  ParseOptions options;
  // Skips the first five records, so the positions in the dump's name below show that they count
  // from the beginning of the file and not of the parse.
  options.start = 1000;
  const ParseRun run = parseFile(file, options);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, "wrong symbol appearing at line 1; file " + file.string());
  // Relative to the start at 1000: only the record from 1000 to 1199 has been passed.
  EXPECT_EQ(run.bytesConsumed, 200) << "the record before the broken one is delivered; the broken "
                                       "one, whose line goes on, is read again next time";
  EXPECT_EQ(run.records.size(), 1u);
  // The name holds where the failing record begins and the offset just past the byte that failed,
  // 1499 + 1.
  const fs::path dump = dir.path() / "logs/parser-errors/23041512.log.1200.1500.parse_error";
  ASSERT_TRUE(fs::exists(dump));
  // The fragment runs from the record's start at 1200 to 256 bytes past the error: 300 + 256 = 556
  // bytes.
  EXPECT_EQ(zarvent::testing::readFile(dump), content.substr(1200, 556));
  // A dump contains journal data, so only its owner may read or write it.
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The same failure met again is not dumped twice.
  parseFile(file, options);
  EXPECT_FALSE(fs::exists(dump.string() + ".1"));

  // Another fragment under a name that is taken (a rotated file of the same name) gets the
  // next free suffix; the first dump stays as it is.
  { std::ofstream(dump, std::ios::trunc) << "first"; }
  { std::ofstream(dump.string() + ".1", std::ios::trunc) << "second"; }
  // The two names now hold other content than the fragment, so the reader must try them in turn
  // and settle on the suffix 2.
  parseFile(file, options);
  EXPECT_EQ(zarvent::testing::readFile(dump), "first");
  EXPECT_EQ(zarvent::testing::readFile(dump.string() + ".1"), "second");
  EXPECT_EQ(zarvent::testing::readFile(dump.string() + ".2"), content.substr(1200, 556));
}

// Writing through the link would overwrite whatever file it points to. Both the target's content
// and the link itself must survive.
TEST(TJDump, NeverWritesThroughALinkAtItsName) {
  TempDir dir("tj-dump-link");
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", "00:01.000000-0,CALL,1,a=\"b\"c\r\n");
  const fs::path victim = dir.write("victim", "keep");
  fs::create_directories(dir.path() / "logs/parser-errors");
  // The name must match what the reader will choose: the record starts at 0, and the c that fails
  // is at offset 27, which makes the end 28. With another name the link would not be in the way
  // and the test would prove nothing.
  fs::create_symlink(victim, dir.path() / "logs/parser-errors/23041512.log.0.28.parse_error");
  const ParseRun run = parseFile(file);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(zarvent::testing::readFile(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "logs/parser-errors/23041512.log.0.28.parse_error"));
}

TEST(TJDump, FirstRecordOfTheFileStartsTheFragmentAtOffsetZero) {
  TempDir dir("tj-dump-zero");
  WorkingDirectory inside(dir.path());
  const std::string content = "00:01.000000-0,CALL,1,a=\"b\"c\r\n";
  const fs::path file = dir.write("23041512.log", content);
  parseFile(file);
  // The name ends at 28, yet the dump holds all 30 bytes, because the 256 bytes after the error
  // are cut off by the end of the file.
  EXPECT_EQ(
      zarvent::testing::readFile(dir.path() / "logs/parser-errors/23041512.log.0.28.parse_error"),
      content);

  // The first record of a parse that starts later begins at the parse's start, too.
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  dir.write("24041512.log", first + content);
  ParseOptions later;
  // The valid record is 27 bytes long, so the failing one starts at 27 and its dump ends at 27 +
  // 28 = 55 in the name.
  later.start = static_cast<int64_t>(first.size());
  parseFile(dir.path() / "24041512.log", later);
  EXPECT_EQ(
      zarvent::testing::readFile(dir.path() / "logs/parser-errors/24041512.log.27.55.parse_error"),
      content);
}

TEST(TJDump, OnlyWhenParametersAskForIt) {
  TempDir dir("tj-nodump");
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", "00:01.000000-0,CALL,1,a=\"b\"c\r\n");
  ParseOptions off;
  // The last argument switches dumps off although a directory is given.
  off.params = ParserParameters("", "logs/parser-errors", -1, 0, false);
  EXPECT_TRUE(parseFile(file, off).error);
  ParseOptions none;
  // With no parameters there is no directory to write to, and the error must still be reported.
  none.params.reset();
  EXPECT_TRUE(parseFile(file, none).error);
  // Checks the parent directory, as even an empty one would show that the reader had started to
  // dump.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// A record that cannot be parsed is dumped and logged; reading goes on at the next record head.
TEST(TJResume, DeliversTheRecordsAfterABrokenOne) {
  // Two different failures lie between good records: lines that belong to no record, and a record
  // with a wrong symbol after a closing quotation mark. The line that says continued has no head
  // either, so it is skipped with the garbage and causes no error of its own.
  TempDir dir("tj-resume");
  WorkingDirectory inside(dir.path());
  const std::string content =
      "00:01.000000-0,CALL,1,a=1\r\n"
      "garbage, not a head\r\n"
      "continued\r\n"
      "00:02.000000-0,CALL,1,a=\"2\"x,b=3\r\n"
      "00:03.000000-0,CALL,1,a=3\r\n"
      "00:04.000000-0,CALL,1,a=4\r\n";
  const fs::path file = dir.write("23041512.log", content);
  auto capture = std::make_shared<LogCapture>();
  FastTJParser parser{agent::server::logging::Logger(capture)};
  CollectingStorage storage;
  parser.setStorage(&storage);
  agent::server::FileState state(file);
  ParserParameters params;
  parser.parse(state, "UTF-8", 0, 100, nullptr, &params);

  ASSERT_EQ(storage.records.size(), 3u);
  EXPECT_EQ(storage.records[0].find("a")->asString(), "1");
  EXPECT_EQ(storage.records[1].find("a")->asString(), "3");
  EXPECT_EQ(storage.records[2].find("a")->asString(), "4");
  // The position covers the skipped parts too, so the next read does not meet them again.
  EXPECT_EQ(parser.bytesConsumed(), static_cast<int64_t>(content.size()));
  // The capture takes messages of each level, so this also shows that nothing else was logged.
  ASSERT_EQ(capture->entries.size(), 2u);
  EXPECT_EQ(capture->entries[0].first, agent::server::logging::Level::ERROR);
  EXPECT_EQ(capture->entries[0].second, "wrong comma appearing at line 1; file " + file.string());
  EXPECT_EQ(capture->entries[1].second, "wrong symbol appearing at line 3; file " + file.string());
  // The garbage starts at 27, after the first record, and its comma is the eighth byte, at offset
  // 34, so the name ends in 35.
  EXPECT_TRUE(fs::exists(dir.path() / "logs/parser-errors/23041512.log.27.35.parse_error"));
}

// A broken last record: the one before it is delivered; the position passes the broken one
// once its line has ended (also when the next record's head is being written), and stays at it
// while its line goes on.
TEST(TJResume, ABrokenLastRecordHoldsBackNothingBeforeIt) {
  TempDir dir("tj-resume-end");
  WorkingDirectory inside(dir.path());
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  const std::string broken = "00:02.000000-0,CALL,1,a=\"2\"x";
  struct Case {
    std::string tail;
    int64_t consumed;
  };
  // With the first record at 27 bytes and the broken one at 28, a finished line gives 27 + 28 + 2
  // = 57. In the last row the line has ended, but the next one does not look like a head, so it
  // may still belong to the broken record and the position stays at 27.
  for (const Case& c : {Case{"\r\n", static_cast<int64_t>(first.size() + broken.size() + 2)},
                        Case{"\r\n00:03.0", static_cast<int64_t>(first.size() + broken.size() + 2)},
                        Case{"yz", static_cast<int64_t>(first.size())},
                        Case{"\r\nmore of it", static_cast<int64_t>(first.size())}}) {
    const ParseRun run = parseFile(dir.write("23041512.log", first + broken + c.tail));
    ASSERT_TRUE(run.error) << c.tail;
    // The first 22 characters are exactly the message, without the line and file that follow it.
    EXPECT_EQ(run.error->substr(0, 22), "wrong symbol appearing");
    ASSERT_EQ(run.records.size(), 1u) << c.tail;
    EXPECT_EQ(run.records[0].find("a")->asString(), "1");
    EXPECT_EQ(run.bytesConsumed, c.consumed) << c.tail;
  }
}

TEST(TJResume, StopsAtTheRecordLimit) {
  TempDir dir("tj-resume-limit");
  WorkingDirectory inside(dir.path());
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  const std::string broken = "00:02.000000-0,CALL,1,a=\"2\"x\r\n";
  const fs::path file = dir.write("23041512.log", first + broken + "00:03.000000-0,CALL,1,a=3\r\n");
  ParseOptions options;
  // The limit counts delivered records. The broken one after the first is still logged and passed,
  // so a later parse would begin at the third record, which must not be delivered here.
  options.maxRecords = 1;
  ParseRun run = parseFile(file, options);
  ASSERT_TRUE(run.error) << "the broken record is logged";
  EXPECT_EQ(*run.error, "wrong symbol appearing at line 1; file " + file.string());
  EXPECT_FALSE(run.otherError);
  ASSERT_EQ(run.records.size(), 1u);
  // 27 bytes of the first record and 30 of the broken one, 57 in all.
  EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(first.size() + broken.size()));
}

// The largest sizes that must still work; the next test goes one step past them and expects a
// refusal.
TEST(TJLimits, NamesUpTo128BytesAndRecordsUpTo64Properties) {
  TempDir dir("tj-limits");
  auto parseOne = [&](const std::string& line) {
    return parseFile(dir.write("23041512.log", line + "\r\n"));
  };
  const ParseRun longName = parseOne("00:01.000000-0,CALL,1," + std::string(128, 'n') + "=1");
  ASSERT_EQ(longName.records.size(), 1u);
  EXPECT_TRUE(longName.records[0].contains(std::string(128, 'n')));

  std::string props;
  // Produces the names p0 to p63, so looking up p63 shows that the last slot is filled.
  for (int i = 0; i < 64; ++i) props += ",p" + std::to_string(i) + "=" + std::to_string(i);
  const ParseRun many = parseOne("00:01.000000-0,CALL,1" + props);
  ASSERT_EQ(many.records.size(), 1u);
  EXPECT_EQ(many.records[0].find("p63")->asString(), "63");
}

// A record past a capacity limit fails like malformed data: the records around it are
// delivered and the position moves past it.
TEST(TJLimits, ARecordPastACapacityLimitIsSkippedLikeABrokenOne) {
  TempDir dir("tj-capacity");
  WorkingDirectory inside(dir.path());
  std::string props;
  // One property more than the record can hold.
  for (int i = 0; i < 65; ++i) props += ",p" + std::to_string(i) + "=" + std::to_string(i);
  struct Case {
    const char* name;
    std::string record;
    const char* message;
  };
  // The messages name the limit that was passed. Inserting a quoted property at the front, as the
  // second row does, makes the record pass the limit after a quoted value has already been read.
  // In the last row the reader knows it was inside quotation marks only if it keeps that state;
  // resuming at the inner line would deliver a false record with a=9.
  const Case cases[] = {
      {"65 properties", "00:02.000000-0,CALL,1" + props + "\r\n",
       "a technological-journal record has more than 64 properties"},
      {"65 quoted properties",
       "00:02.000000-0,CALL,1" + std::string(props).replace(0, 0, ",q='x'") + "\r\n",
       "a technological-journal record has more than 64 properties"},
      {"long property name", "00:02.000000-0,CALL,1,a=1," + std::string(129, 'n') + "=1\r\n",
       "a name of a technological-journal record is longer than 128 bytes"},
      {"long event name", "00:02.000000-0," + std::string(129, 'E') + ",1,a=1\r\n",
       "a name of a technological-journal record is longer than 128 bytes"},
      // The reader must not resume at the line inside the quoted value that looks like a head.
      {"long property name after a quoted line feed",
       "00:02.000000-0,CALL,1,a=2,s='x\n00:02.500000-0,INNER,1,a=9\n'," + std::string(129, 'n') +
           "=1\r\n",
       "a name of a technological-journal record is longer than 128 bytes"},
  };
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  const std::string last = "00:03.000000-0,CALL,1,a=3\r\n";
  for (const Case& c : cases) {
    // Without a record after it, the failing one ends with the data, and the reader must pass it
    // without finding another head to resume at.
    for (const bool atTheEnd : {false, true}) {
      const std::string content = first + c.record + (atTheEnd ? "" : last);
      const ParseRun run = parseFile(dir.write("23041512.log", content));
      ASSERT_TRUE(run.error) << c.name;
      // Compares only the beginning, because the rest of the message is not part of the table.
      EXPECT_EQ(run.error->substr(0, std::string(c.message).size()), c.message) << c.name;
      EXPECT_FALSE(run.otherError) << c.name;
      ASSERT_EQ(run.records.size(), atTheEnd ? 1u : 2u) << c.name;
      EXPECT_EQ(run.records[0].find("a")->asString(), "1");
      if (!atTheEnd) {
        EXPECT_EQ(run.records[1].find("a")->asString(), "3");
      }
      // Includes the skipped record in both variants, so the next read starts behind it.
      EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(content.size())) << c.name;
    }
  }
}

// A record that fails inside its head before any other byte was read since the reader resumed,
// or as the first record of a parse that starts past the beginning of its file, is skipped too:
// the reader goes on after it instead of finding and failing it again.
TEST(TJLimits, ALongEventNameRightAfterAResumptionOrAtTheParsesStartIsSkipped) {
  TempDir dir("tj-capacity");
  WorkingDirectory inside(dir.path());
  const std::string before = "00:00.000000-0,CALL,1,a=0\r\n";
  const std::string broken = "00:01.000000-0,CALL,1,a=\"2\"x\r\n";
  // The event name has 201 bytes, which is past the limit of 128, so the record fails before its
  // head is complete.
  const std::string longName = "00:02.000000-0,C" + std::string(200, 'A') + ",1,a=1\r\n";
  const std::string last = "00:03.000000-0,CALL,1,a=3\r\n";
  struct Case {
    const char* name;
    std::string content;
    int64_t start;
  };
  // In the first row the reader has just resumed after a broken record when it meets the long
  // name. In the second the parse starts right at the long name, and the record before it lies
  // outside the parse and is not expected in the results.
  const Case cases[] = {
      {"after a broken record", broken + longName + last, 0},
      {"first record of the parse", before + longName + last, static_cast<int64_t>(before.size())},
  };
  for (const Case& c : cases) {
    ParseOptions options;
    options.start = c.start;
    const ParseRun run = parseFile(dir.write("23041512.log", c.content), options);
    // Reaching the last record shows that the reader moved on; had it returned to the same head,
    // it would have failed there over and over.
    ASSERT_EQ(run.records.size(), 1u) << c.name;
    EXPECT_EQ(run.records[0].find("a")->asString(), "3") << c.name;
    // Consumed bytes count from the start of the parse, so the part that was skipped on purpose is
    // subtracted.
    EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(c.content.size()) - c.start) << c.name;
  }
}

}  // namespace
}  // namespace zarvent::parser::onecf
