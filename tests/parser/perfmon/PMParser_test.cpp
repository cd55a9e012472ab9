// PMParser on its own: records, encodings, parse-error messages, read windows and row errors.
#include "parser/perfmon/PMParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/server/FileState.h"
#include "agent/server/TreeDir.h"
#include "agent/server/filter/Filter.h"
#include "json/Reader.h"
#include "parser/reader/ParserListStorage.h"

namespace zarvent::parser::perfmon {
namespace {

using agent::server::FileState;
using agent::server::RandomAccessFile;
using agent::server::RandomAccessFilePtr;

// A file in memory whose reads return at most `window` bytes each.
class WindowedFile : public RandomAccessFile {
 public:
  WindowedFile(std::string data, int64_t window) : data_(std::move(data)), window_(window) {}
  int64_t read(char* dst, int64_t len) override {
    checkOpen();
    if (len == 0) return 0;
    if (offset_ >= int64_t(data_.size())) return -1;
    // The smallest of the three wins: 10 bytes of data, offset 8, window 4 and len 100 give 2. A
    // window of 0 would return 0 without ever reaching the end, so it must be positive.
    int64_t n = std::min({len, window_, int64_t(data_.size()) - offset_});
    std::copy_n(data_.data() + offset_, n, dst);
    offset_ += n;
    return n;
  }
  void seek(int64_t offset) override { offset_ = offset; }
  int64_t position() const override { return offset_; }
  int64_t size() const override { return int64_t(data_.size()); }

 private:
  std::string data_;
  int64_t window_;
  int64_t offset_ = 0;
};

struct Result {
  std::vector<std::string> records;
  // Counted from start, not from the beginning of the file.
  int64_t consumed = 0;
  std::vector<std::string> errors;  // "offset: message"
};

class ThrowingStorage : public reader::ParserRecordsStorage {
 public:
  void put(const reader::Record&) override {
    // Takes the first record, the header, and throws on the second. The call is counted before the
    // throw, so storedCount then gives 2.
    if (++calls > 1) throw std::runtime_error("Pipe closed");
  }
  int32_t storedCount() const override { return calls; }
  int32_t calls = 0;
};

// Parses `content` as the whole file from `start`, reading at most `window` bytes a call.
Result parse(const std::string& content, const std::string& encoding = "UTF-8", int64_t start = 0,
             int32_t max = 1024, int64_t window = 1 << 20, const std::string& filter = "",
             const std::string& fields = "", size_t blockSize = 1 << 16) {
  // The content is written to disk too, but the opener given to the state serves the parse from
  // memory, in pieces of at most window bytes. The opener refers to content, which outlives the
  // state.
  zarvent::testing::TreeDir dir;
  dir.write("perf.tsv", content);
  FileState state(dir / "perf.tsv", [&](const std::filesystem::path&) -> RandomAccessFilePtr {
    return std::make_shared<WindowedFile>(content, window);
  });
  if (!fields.empty())
    state.setFields(
        std::make_shared<agent::server::PredefinedFields>(json::parse(fields).asObject()));
  PMParser parser({}, blockSize);
  reader::ParserListStorage storage;
  parser.setStorage(&storage);
  ParserParameters params;
  parser.parse(state, encoding, start, max,
               filter.empty() ? nullptr : agent::server::filter::Filter::fromJson(filter), &params);
  Result r{storage.records(), parser.bytesConsumed(), {}};
  for (const auto& e : parser.rowErrors())
    r.errors.push_back(std::to_string(e.offset) + ": " + e.message);
  EXPECT_FALSE(state.isRandomAccessFileOpened()) << "the parse closes the state's file";
  return r;
}

// The header's first value has 22 characters and still is delivered unchanged, for only sample
// times are rearranged. The last row's time has 18, one too few, so it stays. That row also shows
// that an inner quote belongs to the value and that a column beyond the header gets the next
// number as its key.
TEST(PMParser, ColumnKindsAndConstantFields) {
  const std::string file =
      "\"(PDH-TSV 4.0) (UTC)(0)\"\t\"\\\\HOST01\\Memory\\Available MBytes\"\t"
      "\"\\\\HOST01\\Processor(_Total)\\% Processor Time\"\r\n"
      "\"04/13/2021 10:15:30.123\"\t\"512\"\t\"7.5\"\r\n"
      "\"04/13/2021 10:15:30\"\t\" \"\t\"\"\r\n"
      "\"4/13/2021 10:15:30\"\t\"-1.5E-3\"\t\"a\"b\"\t\"extra\"\r\n";
  auto r = parse(file, "UTF-8", 0, 1024, 1 << 20, "", R"({"host":"h1"})");
  EXPECT_EQ(
      r.records,
      (std::vector<std::string>{
          R"j({"0":"(PDH-TSV 4.0) (UTC)(0)","1":"\\\\HOST01\\Memory\\Available MBytes","2":"\\\\HOST01\\Processor(_Total)\\% Processor Time","header":"true","host":"h1"})j",
          R"({"0":"20210413101530","1":"512","2":"7.5","host":"h1"})",
          R"({"0":"20210413101530","1":" ","2":"","host":"h1"})",
          R"({"0":"4/13/2021 10:15:30","1":"-1.5E-3","2":"a\"b","3":"extra","host":"h1"})"}));
  EXPECT_EQ(r.consumed, int64_t(file.size()));
}

// A constant field whose key is already in the record changes the value where it stands; the
// others are appended in their own order. The last row has no column 2, so 2 comes after z there,
// while in the first two rows it keeps its place.
TEST(PMParser, ConstantFieldNamedLikeAColumnReplacesItInPlace) {
  auto r = parse("\"h\"\t\"a\"\t\"b\"\r\n\"01/02/2020 03:04:05\"\t\"1\"\t\"2\"\r\n\"x\"\t\"y\"\r\n",
                 "UTF-8", 0, 1024, 1 << 20, "", R"({"1":"c","header":"no","z":null,"2":"d"})");
  EXPECT_EQ(r.records, (std::vector<std::string>{
                           R"({"0":"h","1":"c","2":"d","header":"no","z":null})",
                           R"({"0":"20200102030405","1":"c","2":"d","header":"no","z":null})",
                           R"({"0":"x","1":"c","header":"no","z":null,"2":"d"})"}));
}

TEST(PMParser, ControlCharactersAreEscapedAndOtherTextIsWrittenAsItIs) {
  // The backslash before the closing quote does not escape it in the file; it is a character of
  // the value and is escaped only in the JSON.
  auto r = parse("\"a\x01\x1f\"\t\"\xD0\x96\\\"\r\n");
  EXPECT_EQ(r.records,
            std::vector<std::string>{R"({"0":"a\u0001\u001F","1":"Ж\\","header":"true"})"});
}

TEST(PMParser, TheDelayFollowsEveryDeliveredRecord) {
  zarvent::testing::TreeDir dir;
  dir.write("perf.tsv", "\"h\"\t\"v\"\n\"x\"\t\"1\"\n\"y\"\t\"2\"\n\"z\"\t\"3\"\n");
  FileState state(dir / "perf.tsv");
  PMParser parser;
  reader::ParserListStorage storage;
  parser.setStorage(&storage);
  ParserParameters params("", "logs/parser-errors", -1, 40, true);
  auto filter = agent::server::filter::Filter::fromJson(
      R"({"property":"1","operation":"s=","pattern":"2","negate":true})");
  // steady_clock does not jump with changes of the system time. Only a lower bound is checked, 3 *
  // 40 = 120 ms, so a slow machine cannot fail the test.
  auto begun = std::chrono::steady_clock::now();
  parser.parse(state, "UTF-8", 0, 10, filter, &params);
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(storage.records().size(), 3u);
  EXPECT_GE(took, std::chrono::milliseconds(3 * 40))
      << "header and two samples, not the refused row";
}

TEST(PMParser, TimeStampsAreTakenByPositionInUtf16Units) {
  struct Stamp {
    std::string value, expected;
  };
  // Counted from 0, units 6 to 9 are taken as the year, then 0 and 1, 3 and 4, 11 and 12, 14 and
  // 15, 17 and 18. Nothing checks for digits or separators, so letters move the same way, and
  // whatever follows unit 18 is dropped. A two-byte é is one unit, which brings the fourth value
  // to exactly 19. In the last value the pair shifts the rest by one, so the hour is a space and
  // 1.
  const std::vector<Stamp> stamps = {
      {"04/13/2021 10:15:30", "20210413101530"},
      {"04/13/2021 10:15:3", "04/13/2021 10:15:3"},  // under 19 units stays
      {"ab/cd/efgh ij:kl:mnXYZ", "efghabcdijklmn"},
      {"04/13/2021 10:15:3\xC3\xA9", "202104131015\x33\xC3\xA9"},
      {"\xC3\xA9\x34/13/2021 10:15:30",
       "2021\xC3\xA9\x34"
       "13101530"},
      // U+1F600 takes units 10 and 11: unit 10 alone is half a pair.
      {"04/13/202\xF0\x9F\x98\x80 10:15:30",
       "202\xEF\xBF\xBD"
       "0413 1:1:3"},
  };
  for (const auto& s : stamps) {
    auto r = parse("\"h\"\t\"v\"\n\"" + s.value + "\"\t\"1\"\n");
    ASSERT_EQ(r.records.size(), 2u) << s.value;
    EXPECT_EQ(json::parse(r.records[1]).find("0")->asString(), s.expected) << s.value;
  }
}

TEST(PMParser, CyrillicCounterNamesInUtf8AndWindows1251) {
  const std::string utf8 =
      "\"\xD0\x9F\xD0\xB0\xD0\xBC\xD1\x8F\xD1\x82\xD1\x8C\"\t\"\xD0\x9C\xD0\x91\"\r\n";
  // The same words of six letters and two: one byte a letter here, two in the UTF-8 text.
  const std::string cp1251 = "\"\xCF\xE0\xEC\xFF\xF2\xFC\"\t\"\xCC\xC1\"\r\n";
  const std::string expected = R"({"0":"Память","1":"МБ","header":"true"})";
  for (const char* name : {"windows-1251", "Cp1251", "CP1251"})
    EXPECT_EQ(parse(cp1251, name).records, std::vector<std::string>{expected}) << name;
  // An empty encoding name is read as UTF-8.
  for (const char* name : {"UTF-8", "utf8", ""})
    EXPECT_EQ(parse(utf8, name).records, std::vector<std::string>{expected}) << name;
  auto koi = parse("\"\xF0\xC1\xCD\xD1\xD4\xD8\"\t\"\xED\xE2\"\r\n", "KOI8-R");
  EXPECT_EQ(koi.records, std::vector<std::string>{expected});
  auto dos = parse("\"\x8F\xA0\xAC\xEF\xE2\xEC\"\t\"\x8C\x81\"\r\n", "IBM866");
  EXPECT_EQ(dos.records, std::vector<std::string>{expected});
}

TEST(PMParser, BytesAnEncodingRefusesBecomeReplacementCharacters) {
  // 0x98 has no character in windows-1251.
  auto r = parse("\"a\x98z\"\t\"b\"\r\n\"01/02/2020 03:04:05\"\t\"\x98\"\r\n", "windows-1251");
  EXPECT_EQ(r.records, (std::vector<std::string>{R"({"0":"a�z","1":"b","header":"true"})",
                                                 R"({"0":"20200102030405","1":"�"})"}));
  // 11 bytes of header and 27 of sample. Positions are in bytes of the file, so the replacement
  // character, three bytes in UTF-8, counts as the one byte it stands for.
  EXPECT_EQ(r.consumed, 38) << "one byte per character";
  // Shift_JIS: two-byte characters count two bytes; a lone lead byte before the quote is refused.
  auto sjis = parse("\"\x93\xFA\"\t\"\x82\"\r\n\"01/02/2020 03:04:05\"\t\"x\"\r\n", "SHIFT_JIS");
  ASSERT_GE(sjis.records.size(), 1u);
  EXPECT_EQ(json::parse(sjis.records[0]).find("0")->asString(), "\xE6\x97\xA5");
  // The refused lead byte does not take the quote with it, or the value would not close.
  EXPECT_EQ(json::parse(sjis.records[0]).find("1")->asString(), "\xEF\xBF\xBD");
  EXPECT_EQ(sjis.consumed, 37);
}

TEST(PMParser, InvalidUtf8GivesOneReplacementPerIllFormedPartAndExactPositions) {
  // C3 28: a lead byte without its continuation; E2 82: a sequence cut by the quote; FF: never
  // valid; ED A0 80: an encoded surrogate (one replacement per byte).
  const std::string header = "\"a\xC3(\"\t\"\xE2\x82\"\t\"\xFF\"\t\"\xED\xA0\x80\"\r\n";
  const std::string sample = "\"01/02/2020 03:04:05\"\t\"\xC3\xA9\"\t\"b\"\t\"c\"\r\n";
  auto r = parse(header + sample);
  EXPECT_EQ(r.records,
            (std::vector<std::string>{R"({"0":"a�(","1":"�","2":"�","3":"���","header":"true"})",
                                      R"({"0":"20200102030405","1":"é","2":"b","3":"c"})"}));
  EXPECT_EQ(r.consumed, int64_t(header.size() + sample.size()));
  // From the sample's offset the header is read again and the position counts from there.
  auto later = parse(header + sample + sample, "UTF-8", int64_t(header.size() + sample.size()));
  // The header is delivered again too, so the one sample left gives two records.
  EXPECT_EQ(later.records.size(), 2u);
  EXPECT_EQ(later.consumed, int64_t(sample.size()));
}

TEST(PMParser, UnknownEncodingFailsTheParse) {
  try {
    parse("\"a\"\t\"b\"\r\n", "no-such-encoding");
    FAIL() << "no failure";
  } catch (const UnsupportedEncodingException& e) {
    EXPECT_STREQ(e.what(), "Unsupported encoding: no-such-encoding");
  }
}

// Each place where a row can fail, with the message it gets. Offsets are of the bad row.
TEST(PMParser, ErrorMessagesOfEachErrorSite) {
  const std::string h = "\"h\"\t\"v\"\r\n";  // 9 bytes
  struct Site {
    std::string row, message;
  };
  // Columns are counted in UTF-16 units from 1, and a tab is one column. The emoji takes columns 2
  // and 3, which puts the lone quote at 9; a byte order mark takes one, which puts the lone quote
  // after é at 6. A row needs two values, so a line end after the first is an error, while after
  // the second a line end, the end of the file or a tab may follow. A value has at least two
  // characters, so a pair of quotes is empty but valid and a single quote is too short.
  const std::vector<Site> sites = {
      {"\"abc,def,gh\"\r\n",
       "Encountered \" <EOL> \"\\r\\n \"\" at line 2, column 13.\nWas expecting:\n    \"\\t\" "
       "...\n    "},
      {"\t\"a\"\t\"b\"\r\n",
       "Encountered \" \"\\t\" \"\\t \"\" at line 2, column 1.\nWas expecting one of:\n    <EOL> "
       "...\n"
       "    \"\\ufeff\" ...\n    <VALUE> ...\n    "},
      {"\"a\"\t\t\"b\"\n",
       "Encountered \" \"\\t\" \"\\t \"\" at line 2, column 5.\nWas expecting:\n    <VALUE> ...\n  "
       "  "},
      {"\"a\"\t\"b\"\t\r",
       "Encountered \" <EOL> \"\\r \"\" at line 2, column 9.\nWas expecting:\n    <VALUE> ...\n   "
       " "},
      {"\"a\"\t\xEF\xBB\xBF\"b\"\r\n",
       "Encountered \" \"\\ufeff\" \"\\ufeff \"\" at line 2, column 5.\nWas expecting:\n"
       "    <VALUE> ...\n    "},
      {"\"a\xEF\xBB\xBF\"\t\"b\"\r\n",
       "Encountered \" \"\\ufeff\" \"\\ufeff \"\" at line 2, column 3.\nWas expecting:\n"
       "    \"\\t\" ...\n    "},
      {"\"a\"\t\"b\xEF\xBB\xBF\"\r\n",
       "Encountered \" \"\\ufeff\" \"\\ufeff \"\" at line 2, column 7.\nWas expecting one of:\n"
       "    <EOF> \n    <EOL> ...\n    \"\\t\" ...\n    "},
      {"\"01/02/2020 03:04:05\"\tx\t\"b\"\r\n",
       "PDH value shorter than 2 characters at line 2, column 23: \"x\""},
      {"\xEF\xBB\xBF\"\xC3\xA9\"\t\"\t\"\r\n",
       "PDH value shorter than 2 characters at line 2, column 6: \"\\\"\""},
      {"\"\xF0\x9F\x98\x80\"\t\"\"\t\"\t\r\n",
       "PDH value shorter than 2 characters at line 2, column 9: \"\\\"\""},
  };
  const std::string after = "\"01/02/2020 03:04:06\"\t\"ok\"\r\n";
  for (const auto& s : sites) {
    auto r = parse(h + s.row + after);
    EXPECT_EQ(r.errors, std::vector<std::string>{"9: " + s.message}) << s.row;
    EXPECT_EQ(r.records.size(), 2u) << "the row after a bad one is delivered: " << s.row;
    // The bad row's bytes count as consumed, so a parse begun from there starts after it.
    EXPECT_EQ(r.consumed, int64_t(h.size() + s.row.size() + after.size())) << s.row;
  }
}

TEST(PMParser, EndOfDataAfterBlankLinesWaitsWithTheGeneratedMessage) {
  zarvent::testing::TreeDir dir;
  const std::string content = "\"h\"\t\"v\"\r\n\"01/02/2020 03:04:05\"\t\"1\"\r\n\r\n\n";
  dir.write("perf.tsv", content);
  FileState state(dir / "perf.tsv");
  struct Log : agent::server::logging::LoggerNode {
    // Every level is on, or the DEBUG line expected below might not be written.
    bool isEnabled(agent::server::logging::Level) const override { return true; }
    void write(agent::server::logging::Level l, std::string_view m) const override {
      entries.emplace_back(l, std::string(m));
    }
    mutable std::vector<std::pair<agent::server::logging::Level, std::string>> entries;
  };
  auto log = std::make_shared<Log>();
  PMParser parser{agent::server::logging::Logger(log)};
  reader::ParserListStorage storage;
  parser.setStorage(&storage);
  ParserParameters params;
  // Starts after the 9-byte header. The sample takes 27 bytes; the CR LF and LF after it are left
  // unconsumed.
  parser.parse(state, "UTF-8", 9, 10, nullptr, &params);
  EXPECT_EQ(parser.bytesConsumed(), 27) << "the blank lines are read again with the next row";
  EXPECT_TRUE(parser.rowErrors().empty());
  ASSERT_EQ(log->entries.size(), 1u);
  EXPECT_EQ(log->entries[0].first, agent::server::logging::Level::DEBUG);
  EXPECT_NE(log->entries[0].second.find(
                "Encountered \"<EOF>\" at line 3, column 1.\nWas expecting one of:\n    <EOL> ...\n"
                "    \"\\ufeff\" ...\n    <VALUE> ...\n    "),
            std::string::npos)
      << log->entries[0].second;
}

TEST(PMParser, AHeaderThatDoesNotParseStopsTheFileAtItsStart) {
  const std::string csv = "\"(PDH-CSV 4.0)\",\"mem\"\r\n\"01/02/2020 03:04:05\",\"1\"\r\n";
  // The header is 23 bytes long, so the second start lies on the sample. The header is parsed
  // again from there too and fails in the same way: the error stands at 0, not 23, and nothing is
  // consumed.
  for (int64_t start : {int64_t(0), int64_t(23)}) {
    auto r = parse(csv, "UTF-8", start);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.consumed, 0);
    // One error only: the sample, which has commas too, is not tried.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].substr(0, 3), "0: ");
  }
}

// A read window of 1..32 bytes splits multi-byte characters and CR LF pairs at every place.
TEST(PMParser, ReadWindowsGiveTheSameRecordsAndPositions) {
  // Characters of two, three and four bytes, each kind of line end and a last row cut inside é.
  // That row is unfinished, so three records are expected.
  const std::string file =
      "\xEF\xBB\xBF\"\xD0\x9F\xD0\xB0\xD0\xBC\"\t\"\xE2\x82\xAC\"\t\"\xF0\x9F\x98\x80\"\r\n"
      "\"04/13/2021 10:15:30.1\"\t\"\xD0\xB4\xD0\xB0\"\t\"1\"\r\n\r"
      "\"04/13/2021 10:15:31.1\"\t\"2\"\t\"\xC3\xA9\"\n"
      "\"04/13/2021 10:15:32.1\"\t\"3\"\t\"\xC3";
  auto whole = parse(file);
  ASSERT_EQ(whole.records.size(), 3u);
  for (int64_t window = 1; window <= 32; ++window) {
    auto r = parse(file, "UTF-8", 0, 1024, window);
    EXPECT_EQ(r.records, whole.records) << "window " << window;
    EXPECT_EQ(r.consumed, whole.consumed) << "window " << window;
  }
  // The last byte opens a row that never finishes. FF is a letter in windows-1251, although UTF-8
  // refuses it.
  const std::string cp = "\"\xCF\xE0\"\t\"x\"\r\n\"04/13/2021 10:15:30\"\t\"\xFF\"\r\n\"";
  auto cpWhole = parse(cp, "windows-1251");
  for (int64_t window = 1; window <= 32; ++window)
    EXPECT_EQ(parse(cp, "windows-1251", 0, 1024, window).records, cpWhole.records);
}

TEST(PMParser, RowsLongerThanTheReadBlock) {
  std::string longValue(100'000, 'v');
  std::string file = "\"h\"\t\"" + longValue + "\"\r\n\"01/02/2020 03:04:05\"\t\"" + longValue +
                     "\"\r\n\"01/02/2020 03:04:06\"\t\"x\"\r\n";
  // Blocks of 4096 bytes are far smaller than the value, which spreads over 25 of them or more, so
  // a row must be held together across reads.
  auto r = parse(file, "UTF-8", 0, 1024, 7000, "", "", 4096);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(json::parse(r.records[1]).find("1")->asString(), longValue);
  EXPECT_EQ(r.consumed, int64_t(file.size()));
}

TEST(PMParser, AFilterThatFailsGivesAnErrorRecordThatCounts) {
  const std::string file =
      "\"h\"\t\"v\"\r\n\"01/02/2020 03:04:05\"\t\"n/a\"\r\n\"01/02/2020 03:04:06\"\t\"7\"\r\n";
  // The operation compares numbers, which n/a is not; 7 is above 1 and passes.
  const std::string filter = R"({"property":"1","operation":"d>","pattern":"1"})";
  auto r = parse(file, "UTF-8", 0, 1024, 1 << 20, filter);
  // The error record takes the place of the row, and the parse goes on to the next.
  EXPECT_EQ(r.records,
            (std::vector<std::string>{R"({"0":"h","1":"v","header":"true"})",
                                      R"({"LOGSERIALIZEERROR":"For input string: \"n/a\""})",
                                      R"({"0":"20200102030406","1":"7"})"}));
  auto one = parse(file, "UTF-8", 0, 1, 1 << 20, filter);
  EXPECT_EQ(one.records.size(), 2u) << "the error record counts against max";
  // 9 bytes of header and 29 of the failed row: the parse stops after it, before the row with 7.
  EXPECT_EQ(one.consumed, 38);
}

TEST(PMParser, AFailingStorageEndsTheParseAtTheLastRowFinished) {
  zarvent::testing::TreeDir dir;
  dir.write("perf.tsv", "\"h\"\t\"v\"\r\n\"01/02/2020 03:04:05\"\t\"1\"\r\n");
  FileState state(dir / "perf.tsv");
  PMParser parser;
  ThrowingStorage storage;
  parser.setStorage(&storage);
  ParserParameters params;
  // The header is stored, then the put of the sample throws. The exception passes through parse,
  // which keeps the position after the header, 9, and still closes the file.
  EXPECT_THROW(parser.parse(state, "UTF-8", 0, 10, nullptr, &params), std::runtime_error);
  EXPECT_EQ(parser.bytesConsumed(), 9);
  EXPECT_FALSE(state.isRandomAccessFileOpened());
}

TEST(PMParser, RowsOverTheLineLimitAreSkippedWithTheirOwnMessage) {
  // Only the limit matters here, so the file is made once and large enough.
  std::string big(size_t(SimpleCharStream::MAX_LINE_BYTES) + 10, 'x');
  // Opens a value that is never closed, in a row 10 bytes over the limit of 64 MiB.
  big.front() = '"';
  const std::string h = "\"h\"\t\"v\"\n";
  const std::string after = "\"01/02/2020 03:04:05\"\t\"1\"\n";
  auto r = parse(h + big + "\n" + after);
  EXPECT_EQ(r.errors, std::vector<std::string>{"8: PDH row longer than 67108864 bytes at line 2"});
  EXPECT_EQ(r.records.size(), 2u);
  // The 1 is the line feed that ends the long row; without it, as in the next parse, the position
  // stays at the row's start.
  EXPECT_EQ(r.consumed, int64_t(h.size() + big.size() + 1 + after.size()));
  auto unfinished = parse(h + big);
  EXPECT_TRUE(unfinished.errors.empty()) << "a long row still being written is no error yet";
  EXPECT_EQ(unfinished.consumed, int64_t(h.size()));
}

}  // namespace
}  // namespace zarvent::parser::perfmon
