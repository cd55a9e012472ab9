// The parser writes a record's JSON either straight from the scanned values or through the record
// map; both must give the same bytes, the same consumed positions and the same record counts, on
// the realistic corpus and on random journal-like data (doubled names, lock lists, "Context"
// events, broken lines, cuts by the record limit). The digests pin the map path's output to what
// it is today, so no rewrite of either path changes a reply.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "TJCorpus.h"
#include "TJSameBytes.h"

namespace zarvent::parser::onecf {
namespace {

using testing::compareWays;
using testing::JournalNoise;
using testing::SameBytesRun;

// FNV-1a of every record's text and the consumed count of each run.
uint64_t digest(const std::vector<SameBytesRun>& runs) {
  uint64_t h = 1469598103934665603ULL;
  auto add = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    h = (h ^ 0xFF) * 1099511628211ULL;
  };
  for (const auto& run : runs) {
    for (const auto& r : run.records) add(r);
    add(std::to_string(run.bytesConsumed));
    add(run.error);
  }
  return h;
}

struct Variant {
  int32_t maxRecords;
  int32_t maxTokenLength;
  const char* fields;  // JSON object of predefined fields, "" for none
};

const Variant kVariants[] = {
    {INT_MAX, -1, ""},
    {INT_MAX, 12, ""},
    {1, -1, ""},
    {7, -1, R"({"host":"srv-1c"})"},
    {INT_MAX, -1, R"j({"host":"srv-1c","event":"replaced","Usr.hash()":1})j"},
};

// Every variant, each parsed every way; the map path's runs.
std::vector<SameBytesRun> runAll(const std::string& data, bool throughStream) {
  std::vector<SameBytesRun> runs;
  for (const Variant& v : kVariants) {
    SameBytesRun run;
    EXPECT_EQ(compareWays(data, v.maxRecords, v.maxTokenLength, v.fields, throughStream, run), "")
        << "max " << v.maxRecords << ", token length " << v.maxTokenLength << ", fields "
        << v.fields;
    runs.push_back(std::move(run));
  }
  return runs;
}

TEST(FastTJParserSameBytes, CorpusGivesTheSameBytesBothWays) {
  std::string data;
  bench::TJCorpus(7).appendFile(data, 3u << 20);
  const auto runs = runAll(data, true);
  ASSERT_GT(runs[0].records.size(), 5000u);
  EXPECT_EQ(runs[0].bytesConsumed, static_cast<int64_t>(data.size()));
  EXPECT_EQ(digest(runs), 10436707429831048868u);
}

TEST(FastTJParserSameBytes, RandomDataGivesTheSameBytesBothWays) {
  std::vector<SameBytesRun> all;
  JournalNoise noise(20260101);
  for (int file = 0; file < 800; ++file) {
    const std::string data = noise.file(1 + file % 40);
    SCOPED_TRACE("file " + std::to_string(file));
    for (auto& run : runAll(data, false)) all.push_back(std::move(run));
  }
  EXPECT_EQ(digest(all), 12395245806926812696u);
}

// A record's head is copied as it is only while its texts need no escaping: every kind of byte
// that needs care, at the start, the end and across the eight-byte steps of the check.
TEST(FastTJParserSameBytes, HeadTextsThatNeedCareGiveTheSameBytesBothWays) {
  const std::string_view kinds[] = {"",     "\"",       "\\",   "\x01", "\x1F",
                                    "\x7F", "\xD0\x96", "\xFF", "\xD0"};
  std::string data;
  int records = 0;
  for (std::string_view kind : kinds)
    for (size_t length : {0u, 1u, 6u, 7u, 8u, 9u, 15u, 16u, 17u})
      for (size_t at : {size_t{0}, length / 2, length}) {
        std::string event(length, 'E');
        event.insert(at, kind);
        if (event.empty() || event.find(',') != std::string::npos) continue;
        data += "12:34.567890-5," + event + ",1,p:processName=x,Usr=u\r\n";
        ++records;
      }
  SameBytesRun run;
  EXPECT_EQ(compareWays(data, INT_MAX, -1, "", true, run), "");
  // Most lines are records (a quotation mark opens a quoted name, which is no record head).
  EXPECT_GT(run.records.size(), static_cast<size_t>(records) / 2);
}

// Filters tested on the scanned values give what testing the record map gives: passing,
// refusing, failing (a number test on a text, an absent operand) and asking for what only the
// map holds (rule-made members, paths of more than one step: a property's dots are steps), over
// head keys, plain values, rule-made texts and absent members.
const char* const kFilters[] = {
    R"f({"property":"event","operation":"filled","pattern":""})f",
    R"f({"property":"event","operation":"s=","pattern":"CALL"})f",
    R"f({"property":"process","pattern":"rp.*"})f",
    R"f({"property":"Txt.hash()","operation":"n>","pattern":"0","if-not-exists":"true"})f",
    R"f({"property":"Rows","operation":"l>","pattern":"0"})f",
    R"f({"property":"Usr","operation":"=","pattern":"Иванов"})f",
    R"f({"property":"p:processName","operation":"contains","pattern":"r"})f",
    R"f({"property":"Context","operation":"contains","pattern":"text"})f",
    R"f({"property":"ContextLastLine","operation":"filled","pattern":""})f",
    R"f({"property":"Locks[0].space","pattern":"^A","if-not-exists":"true"})f",
    R"f({"property":"nothere","operation":"=","pattern":"x","if-not-exists":"true"})f",
    R"f({"property":"Descr","operation":"empty","pattern":""})f",
    R"f({"property":"event.hash()","operation":"=","pattern":"2060894","if-not-exists":"true"})f",
    R"f({"or":[{"property":"duration","operation":">","pattern":"50000"},)f"
    R"f({"not":{"property":"Имя","operation":"empty","pattern":""}}]})f",
    R"f({"and":[{"property":"level","operation":"<","pattern":"5"},)f"
    R"f({"property":"startDateTime","operation":"s>","pattern":"2024"},)f"
    R"f({"property":"timestamp","operation":"n>","pattern":"0"},)f"
    R"f({"property":"onlyTime","pattern":"^1"},)f"
    R"f({"property":"dateTime","operation":"contains","pattern":"0"}]})f",
    R"f({"and":[{"property":"event","operation":"filled","pattern":""},null]})f",
    R"f({"or":[{"property":"Sql","operation":"filled","pattern":""},)f"
    R"f({"property":"Rows","operation":"l=","pattern":"1"}]})f",
};

TEST(FastTJParserSameBytes, FiltersGiveTheSameBytesOnTheScanAsOnTheMap) {
  std::string corpus;
  bench::TJCorpus(9).appendFile(corpus, 1u << 20);
  JournalNoise noise(20261231);
  std::vector<std::string> files{corpus};
  for (int file = 0; file < 150; ++file) files.push_back(noise.file(1 + file % 40));
  for (const char* filter : kFilters) {
    size_t records = 0;
    for (size_t file = 0; file < files.size(); ++file) {
      for (const Variant& v : {kVariants[0], kVariants[2], kVariants[3]}) {
        SameBytesRun run;
        EXPECT_EQ(compareWays(files[file], v.maxRecords, v.maxTokenLength, v.fields, file == 0, run,
                              filter),
                  "")
            << filter << ", file " << file << ", max " << v.maxRecords;
        records += run.records.size();
      }
    }
    EXPECT_GT(records, 0u) << filter;
  }
}

}  // namespace
}  // namespace zarvent::parser::onecf
