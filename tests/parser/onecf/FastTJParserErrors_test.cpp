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
  std::string head = "00:01.000000-0," + event + ",1,a=";
  return head + std::string(length - head.size() - 2, 'x') + "\r\n";
}

struct ErrorCase {
  const char* name;
  std::string content;
  const char* message;
  int line;
};

class TJErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TJErrors, ReportMessageLineAndFile) {
  const ErrorCase& c = GetParam();
  TempDir dir("tj-errors");
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", c.content);
  const ParseRun run = parseFile(file);
  ASSERT_TRUE(run.error) << (run.otherError ? *run.otherError : "no error");
  EXPECT_EQ(*run.error, std::string(c.message) + " at line " + std::to_string(c.line) + "; file " +
                            file.string());
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(run.bytesConsumed, 0);
  EXPECT_FALSE(fs::is_empty(dir.path() / "logs" / "parser-errors")) << "the fragment is dumped";
}

const std::string R1 = "00:01.000000-0,CALL,1,a=b\r\n";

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
        ErrorCase{"EndRightAfterClosingQuote", "00:01.000000-0,CALL,1,a=\"b\"",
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
                  "wrong utf-8 symbol", 0},
        ErrorCase{"EndInsideACharacter", "00:01.000000-0,CALL,1,a=\xE2\x82", "wrong utf-8 symbol",
                  0}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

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
  bool isEnabled(agent::server::logging::Level) const override { return true; }
  void write(agent::server::logging::Level level, std::string_view message) const override {
    std::lock_guard lock(mutex_);
    entries.emplace_back(level, std::string(message));
  }
  mutable std::vector<std::pair<agent::server::logging::Level, std::string>> entries;

 private:
  mutable std::mutex mutex_;
};

TEST(TJDump, HoldsTheFailingRecordAnd256BytesAfterTheError) {
  TempDir dir("tj-dump");
  WorkingDirectory inside(dir.path());
  std::string content;
  for (int i = 0; i < 5; ++i) content += recordOf(200);             // 0 .. 999
  content += recordOf(200);                                         // 1000 .. 1199
  std::string second = "00:01.000000-0,CALL,1,b=\"";                // from 1200
  second += std::string(1498 - 1200 - second.size(), 'y') + "\"Z";  // the Z at 1499
  content += second + std::string(400, 'z');
  const fs::path file = dir.write("23041512.log", content);

  ParseOptions options;
  options.start = 1000;
  const ParseRun run = parseFile(file, options);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(*run.error, "wrong symbol appearing at line 1; file " + file.string());
  EXPECT_EQ(run.bytesConsumed, 0) << "the first record waits for the one that failed";
  const fs::path dump = dir.path() / "logs/parser-errors/23041512.log.1200.1500.parse_error";
  ASSERT_TRUE(fs::exists(dump));
  EXPECT_EQ(zarvent::testing::readFile(dump), content.substr(1200, 556));
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second failure at the same place leaves the first dump as it is.
  { std::ofstream(dump, std::ios::trunc) << "first"; }
  parseFile(file, options);
  EXPECT_EQ(zarvent::testing::readFile(dump), "first");
}

TEST(TJDump, NeverWritesThroughALinkAtItsName) {
  TempDir dir("tj-dump-link");
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", "00:01.000000-0,CALL,1,a=\"b\"c\r\n");
  const fs::path victim = dir.write("victim", "keep");
  fs::create_directories(dir.path() / "logs/parser-errors");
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
  EXPECT_EQ(
      zarvent::testing::readFile(dir.path() / "logs/parser-errors/23041512.log.0.28.parse_error"),
      content);
}

TEST(TJDump, OnlyWhenParametersAskForIt) {
  TempDir dir("tj-nodump");
  WorkingDirectory inside(dir.path());
  const fs::path file = dir.write("23041512.log", "00:01.000000-0,CALL,1,a=\"b\"c\r\n");
  ParseOptions off;
  off.params = ParserParameters("", "logs/parser-errors", -1, 0, false);
  EXPECT_TRUE(parseFile(file, off).error);
  ParseOptions none;
  none.params.reset();
  EXPECT_TRUE(parseFile(file, none).error);
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// A record that cannot be parsed is dumped and logged; reading goes on at the next record head.
TEST(TJResume, DeliversTheRecordsAfterABrokenOne) {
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
  EXPECT_EQ(parser.bytesConsumed(), static_cast<int64_t>(content.size()));
  ASSERT_EQ(capture->entries.size(), 2u);
  EXPECT_EQ(capture->entries[0].first, agent::server::logging::Level::ERROR);
  EXPECT_EQ(capture->entries[0].second, "wrong comma appearing at line 1; file " + file.string());
  EXPECT_EQ(capture->entries[1].second, "wrong symbol appearing at line 3; file " + file.string());
  EXPECT_TRUE(fs::exists(dir.path() / "logs/parser-errors/23041512.log.27.35.parse_error"));
}

TEST(TJResume, SkipsNothingWhileTheBrokenRecordIsTheLast) {
  TempDir dir("tj-resume-end");
  WorkingDirectory inside(dir.path());
  const fs::path file =
      dir.write("23041512.log", "00:01.000000-0,CALL,1,a=1\r\n00:02.000000-0,CALL,1,a=\"2\"x\r\n");
  const ParseRun run = parseFile(file);
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(run.bytesConsumed, 0);
}

TEST(TJResume, StopsAtTheRecordLimit) {
  TempDir dir("tj-resume-limit");
  WorkingDirectory inside(dir.path());
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  const std::string broken = "00:02.000000-0,CALL,1,a=\"2\"x\r\n";
  const fs::path file = dir.write("23041512.log", first + broken + "00:03.000000-0,CALL,1,a=3\r\n");
  ParseOptions options;
  options.maxRecords = 1;
  ParseRun run = parseFile(file, options);
  EXPECT_FALSE(run.error);
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(first.size() + broken.size()));
}

TEST(TJLimits, NamesUpTo128BytesAndRecordsUpTo64Properties) {
  TempDir dir("tj-limits");
  auto parseOne = [&](const std::string& line) {
    return parseFile(dir.write("23041512.log", line + "\r\n"));
  };
  const ParseRun longName = parseOne("00:01.000000-0,CALL,1," + std::string(128, 'n') + "=1");
  ASSERT_EQ(longName.records.size(), 1u);
  EXPECT_TRUE(longName.records[0].contains(std::string(128, 'n')));
  const ParseRun tooLong = parseOne("00:01.000000-0,CALL,1," + std::string(129, 'n') + "=1");
  EXPECT_FALSE(tooLong.error);
  EXPECT_TRUE(tooLong.otherError) << "a capacity failure is no parse error";

  std::string props;
  for (int i = 0; i < 64; ++i) props += ",p" + std::to_string(i) + "=" + std::to_string(i);
  const ParseRun many = parseOne("00:01.000000-0,CALL,1" + props);
  ASSERT_EQ(many.records.size(), 1u);
  EXPECT_EQ(many.records[0].find("p63")->asString(), "63");
  const ParseRun tooMany = parseOne("00:01.000000-0,CALL,1" + props + ",p64=64");
  EXPECT_TRUE(tooMany.otherError);
  EXPECT_TRUE(tooMany.records.empty());
}

}  // namespace
}  // namespace zarvent::parser::onecf
