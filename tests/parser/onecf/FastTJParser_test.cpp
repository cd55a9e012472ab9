// The frame of a technological-journal parse: opening the file, the record hand-off through the
// filter into the storage, storage failures, and what the end of the data passes on.
#include "parser/onecf/FastTJParser.h"

#include <gtest/gtest.h>

#include "agent/server/FileState.h"
#include "agent/server/TextHash.h"
#include "agent/server/filter/Filter.h"
#include "parser/onecf/TJTestSupport.h"
#include "support/TempDir.h"

namespace zarvent::parser::onecf {
namespace {

using namespace testing;
using zarvent::testing::TempDir;

TEST(FastTJParserTest, NoRoomForRecordsReadsNothing) {
  TempDir dir("tj-frame");
  ParseOptions options;
  options.maxRecords = 0;
  const ParseRun run = parseFile(dir.path() / "missing.log", options);
  EXPECT_FALSE(run.error);
  EXPECT_FALSE(run.otherError) << "the file is not opened";
  EXPECT_EQ(run.bytesConsumed, 0);
}

TEST(FastTJParserTest, AFileThatCannotBeOpenedFailsWithoutMessage) {
  TempDir dir("tj-frame");
  const ParseRun run = parseFile(dir.path() / "missing.log");
  ASSERT_TRUE(run.otherError);
  EXPECT_EQ(*run.otherError, "null");
  EXPECT_EQ(run.bytesConsumed, 0);
}

TEST(FastTJParserTest, TheEndOfDataPassesOnTheRecordHeldBeforeAContextEvent) {
  TempDir dir("tj-frame");
  const auto file = dir.write("23041512.log",
                              "\xEF\xBB\xBF"
                              "00:01.000000-0,TLOCK,1,Context=own\r\n"
                              "00:01.000001-0,Context,1,Context=other\r\n");
  const ParseRun run = parseFile(file);
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0].find("Context")->asString(), "own");
  EXPECT_EQ(run.records[0].find("dateTime")->asString(), "20230415120001")
      << "a leading BOM is harmless";
  EXPECT_EQ(run.bytesConsumed, 39) << "the Context event is read again next time";
}

class FailingStorage : public reader::ParserRecordsStorage {
 public:
  void put(const reader::Record& record) override {
    if (!record.contains("LOGSERIALIZEERROR")) throw std::runtime_error("Pipe closed");
    records.push_back(record);
  }
  int32_t storedCount() const override { return static_cast<int32_t>(records.size()); }
  std::vector<json::Object> records;
};

// A filter that fails on a record (a number it cannot read, a regular expression past its match
// limit) gives the error record in its place; the record after it is still delivered and the
// position passes all of them.
TEST(FastTJParserTest, AFailingFilterGivesTheErrorRecordAndTheNextRecordFollows) {
  struct Case {
    const char* filter;
    std::string value;
    std::string error;
  };
  const std::string runaway = std::string(40, 'a') + "!";
  const Case cases[] = {
      {R"({"property": "a", "operation": "n>", "pattern": "0"})", "many",
       "For input string: \"many\""},
      {R"({"property": "a", "operation": "like", "pattern": "^(a+)+$|^1$|^3$"})", runaway,
       "The regular expression ^(a+)+$|^1$|^3$ ran past its match limit on a value of 41 bytes"},
  };
  TempDir dir("tj-frame");
  for (const Case& c : cases) {
    const std::string content = "00:01.000000-0,CALL,1,a=1\r\n00:02.000000-0,CALL,1,a=" + c.value +
                                "\r\n00:03.000000-0,CALL,1,a=3\r\n";
    const auto file = dir.write("23041512.log", content);
    ParseOptions options;
    options.filter = agent::server::filter::Filter::fromJson(c.filter);
    const ParseRun run = parseFile(file, options);
    ASSERT_EQ(run.records.size(), 3u) << c.filter;
    EXPECT_EQ(run.records[0].find("a")->asString(), "1");
    EXPECT_EQ(run.records[1], (json::Object{{"LOGSERIALIZEERROR", c.error}}));
    EXPECT_EQ(run.records[2].find("a")->asString(), "3");
    EXPECT_EQ(run.bytesConsumed, static_cast<int64_t>(content.size()));
    EXPECT_FALSE(run.error);
  }
}

TEST(FastTJParserTest, AStorageFailureBecomesAnErrorRecordAndEndsTheParse) {
  TempDir dir("tj-frame");
  const std::string first = "00:01.000000-0,CALL,1,a=1\r\n";
  const auto file = dir.write("23041512.log", first +
                                                  "00:02.000000-0,CALL,1,a=2\r\n"
                                                  "00:03.000000-0,CALL,1,a=3\r\n");
  agent::server::FileState state(file);
  FastTJParser parser;
  FailingStorage storage;
  parser.setStorage(&storage);
  parser.parse(state, "UTF-8", 0, 100, nullptr, nullptr);
  ASSERT_GE(storage.records.size(), 1u);
  EXPECT_EQ(storage.records[0], (json::Object{{"LOGSERIALIZEERROR", "Pipe closed"}}));
  EXPECT_GE(parser.bytesConsumed(), static_cast<int64_t>(first.size()));
  EXPECT_FALSE(state.isRandomAccessFileOpened()) << "the parse closes the file";
}

}  // namespace
}  // namespace zarvent::parser::onecf

namespace zarvent::parser::onecf {
namespace {

// Records that straddle the ends of the 2 MiB reading window, and one longer than the window,
// give the same records from the file as from one buffer in memory.
TEST(FastTJParserTest, RecordsAcrossTheReadingWindowMatchTheWholeBuffer) {
  std::string content;
  for (int i = 0; content.size() < 5u * 1024 * 1024; ++i) {
    content += "00:01.000000-" + std::to_string(i) + ",DBMSSQL,4,Sql='";
    content += std::string(static_cast<size_t>(1000 + i * 7919 % 60000), 'q');
    content += "\r\np_0: " + std::to_string(i) +
               "',Usr=Иванов,Locks='R1 Exclusive F=" + std::to_string(i) + "'\r\n";
    if (i == 20) content += "00:02.000000-1,CALL,1,Big=\"" + std::string(3u << 20, 'b') + "\"\r\n";
  }
  TempDir dir("tj-window");
  const auto file = dir.write("23041512.log", content);
  const ParseRun fromFile = parseFile(file, {0, 100000, nullptr, std::nullopt, std::nullopt});

  FastTJParser parser;
  CollectingStorage storage;
  parser.setStorage(&storage);
  FastTJParser::MemoryInput input(content);
  parser.parseInput(input, "23041512.log", file.string(), 100000, nullptr, nullptr, nullptr);

  EXPECT_FALSE(fromFile.error);
  EXPECT_FALSE(fromFile.otherError);
  ASSERT_EQ(fromFile.records.size(), storage.records.size());
  EXPECT_GT(storage.records.size(), 60u);
  for (size_t i = 0; i < storage.records.size(); ++i)
    ASSERT_EQ(recordDifference(storage.records[i], fromFile.records[i]), "") << "record " << i;
  EXPECT_EQ(fromFile.bytesConsumed, parser.bytesConsumed());
  EXPECT_EQ(fromFile.bytesConsumed, static_cast<int64_t>(content.size()));
}

// A parser reuses its record maps and property names from record to record: whatever came
// before, each record must come out exactly, member order included, as a fresh parser makes it.
TEST(FastTJParserTest, RecordsMatchThoseOfAFreshParserWhateverCameBefore) {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    const int event = i * 7 % 40;  // more events than the parser keeps maps for
    std::string line = "00:01.000000-" + std::to_string(i) + ",Ev" + std::to_string(event) + ",3";
    // Names shared between events in different orders and with changing value kinds, and
    // names seen once only (more than the parser's name table holds).
    for (int k = 0; k < 3 + event % 5; ++k)
      line += ",F" + std::to_string((event + k * 3) % 11) + "=" + std::to_string(i);
    if (i % 3 == 0)
      line += ",WaitConnections='" + std::to_string(i) + "," + std::to_string(i + 1) + "'";
    if (i % 4 == 0) line += ",WaitConnections=";
    if (i % 5 == 0) line += ",Usr='Пётр " + std::to_string(i) + "'";
    for (int k = 0; k < 4; ++k) line += ",Once" + std::to_string(i * 4 + k) + "=v";
    if (i % 6 == 0) line += ",Locks='R" + std::to_string(i) + " Exclusive F=1'";
    lines.push_back(line + "\r\n");
  }
  std::string content;
  for (const auto& line : lines) content += line;

  auto parse = [](const std::string& text) {
    FastTJParser parser;
    CollectingStorage storage;
    parser.setStorage(&storage);
    FastTJParser::MemoryInput input(text);
    parser.parseInput(input, "23041512.log", "unused", 100000, nullptr, nullptr, nullptr);
    return storage.records;
  };
  const std::vector<json::Object> together = parse(content);
  ASSERT_EQ(together.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<json::Object> alone = parse(lines[i]);
    ASSERT_EQ(alone.size(), 1u) << "record " << i;
    ASSERT_EQ(recordDifference(alone[0], together[i]), "") << "record " << i;
    ASSERT_TRUE(alone[0] == together[i]) << "member order of record " << i;
  }
}

// Every text field's ".hash()" is the textHash of its text, whatever its length and bytes.
TEST(FastTJParserTest, TextFieldsCarryTheHashOfTheirText) {
  const std::vector<std::string> alphabet = {"a",  "b", ",", "X", " ", "0", "\t", "\x7F", "'",
                                             "\"", "=", "-", "Ж", "ё", "~", "{",  "9",    "Z"};
  std::string content;
  for (int len = 0; len <= 70; ++len) {
    std::string value;
    for (int k = 0; k < len; ++k) value += alphabet[static_cast<size_t>((len * 7 + k) % 18)];
    std::string quoted = "'";
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    content += "00:01.000000-1,CALL,1,Q=" + quoted + "',D=\"" + std::to_string(len) +
               "\",Usr=" + std::to_string(len) + "Иван\r\n";
  }
  FastTJParser parser;
  CollectingStorage storage;
  parser.setStorage(&storage);
  FastTJParser::MemoryInput input(content);
  parser.parseInput(input, "23041512.log", "unused", 1000, nullptr, nullptr, nullptr);
  ASSERT_EQ(storage.records.size(), 71u);
  for (const json::Object& record : storage.records)
    for (const auto& [key, value] : record) {
      const json::Value* hash = record.find(key + ".hash()");
      if (!hash || !value.isString()) continue;
      ASSERT_TRUE(hash->isInt()) << key;
      EXPECT_EQ(hash->asInt(), agent::server::textHash(value.asString()))
          << key << "=" << value.asString();
    }
}

// "Sql" splits at its first line that starts with "p_0:", wherever that lies in the text.
TEST(FastTJParserTest, SqlSplitsAtTheFirstParameterLineAtAnyPlace) {
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string head = "SELECT " + std::string(pad, 'x') + "\np_1: no\nxp_0: no\n" +
                             std::string(pad % 17, 'y') + "\npp_0:\np_0";
    const std::string sql = head + "\np_0: 1\np_0: 2";
    const std::string content = "00:01.000000-1,DBMSSQL,1,Sql='" + sql + "'\r\n";
    FastTJParser parser;
    CollectingStorage storage;
    parser.setStorage(&storage);
    FastTJParser::MemoryInput input(content);
    parser.parseInput(input, "23041512.log", "unused", 10, nullptr, nullptr, nullptr);
    ASSERT_EQ(storage.records.size(), 1u);
    const json::Object& record = storage.records[0];
    ASSERT_TRUE(record.find("Sql.p_N")) << pad;
    EXPECT_EQ(record.find("Sql")->asString(), head) << pad;
    EXPECT_EQ(record.find("Sql.p_N")->asString(), "p_0: 1\np_0: 2") << pad;
    EXPECT_EQ(record.find("Sql.hash()")->asInt(), agent::server::textHash(head)) << pad;
  }
}

}  // namespace
}  // namespace zarvent::parser::onecf
