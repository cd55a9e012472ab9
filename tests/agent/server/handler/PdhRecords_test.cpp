// PDH performance-counter logs served by the real agent: pulls and acknowledgements, rows
// appended or still being written, the spool limit, filters, encodings and a malformed row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/AgentProcess.h"

namespace zarvent::agent::server::handler {
namespace {

using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;

// Fields are quoted and split by tabs, rows end in CRLF. The time field with its quotes takes 25
// characters and the tab one more, so the second field starts at column 27; the cuts and the error
// position in the tests below rest on these widths.
const std::string H = "\"PDH-TSV 4.0 time\"\t\"mem\"\t\"cpu\"\r\n";
const std::string R1 = "\"04/13/2021 10:15:30.123\"\t\"512\"\t\"7.5\"\r\n";
const std::string R2 = "\"04/13/2021 10:15:31.123\"\t\"498\"\t\"8.25\"\r\n";
const std::string R3 = "\"04/13/2021 10:15:32.123\"\t\"505\"\t\"9.25\"\r\n";

const std::string JH =
    R"({"0":"PDH-TSV 4.0 time","1":"mem","2":"cpu","header":"true","host":"h1"})";
const std::string J1 = R"({"0":"20210413101530","1":"512","2":"7.5","host":"h1"})";
const std::string J2 = R"({"0":"20210413101531","1":"498","2":"8.25","host":"h1"})";
const std::string J3 = R"({"0":"20210413101532","1":"505","2":"9.25","host":"h1"})";

// An empty list would give "[\n\n]", the same text the tests expect when there is nothing to
// serve.
std::string body(std::initializer_list<std::string> records) {
  std::string out = "[\n";
  bool first = true;
  for (const auto& r : records) {
    if (!first) out += ",\n";
    out += r;
    first = false;
  }
  return out + "\n]";
}

AgentOptions pdhAgent(const std::string& content, const std::string& encoding = "UTF-8") {
  AgentOptions options;
  options.config =
      R"({"files": [{"section": "pdh", "paths": ["perf/*.tsv"], "fields": {"host": "h1"},
                       "encoding": ")" +
      encoding + R"("}]})";
  options.files = {{"perf/counters.tsv", content}};
  return options;
}

// A failed request comes back as text, so the comparison in the test fails and shows the network
// error.
std::string pull(const AgentProcess& agent, const std::string& query = "") {
  auto reply = agent.get("/logrecords" + (query.empty() ? "" : "?" + query));
  if (!reply) return "<no reply: " + httplib::to_string(reply.error()) + ">";
  return reply->body;
}

// Binary append keeps the CRLF bytes as given on every platform, and closing the file flushes the
// row before the next pull. The function returns void because ASSERT_NE needs that.
void append(const AgentProcess& agent, const std::string& text) {
  std::FILE* f = std::fopen((agent.workDir() / "perf/counters.tsv").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Counts matches that do not overlap. The searched text must not be empty, or the position would
// never advance.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = 0; (i = text.find(what, i)) != std::string::npos; i += what.size()) ++n;
  return n;
}

TEST(PdhRecordsTest, PullAcknowledgeAndARowAppendedLater) {
  AgentProcess agent(pdhAgent(H + R1 + R2));
  EXPECT_EQ(pull(agent), body({JH, J1, J2}));
  EXPECT_EQ(pull(agent), body({JH, J1, J2})) << "served again until acknowledged";
  EXPECT_EQ(pull(agent, "ack"), "[\n\n]");
  append(agent, R3);
  // "ack" confirms the batch served before and asks for the next one in the same request. The
  // header is sent again with the new row, though it was acknowledged long ago.
  EXPECT_EQ(pull(agent, "ack"), body({JH, J3}));
  EXPECT_EQ(pull(agent, "ack"), "[\n\n]");
}

TEST(PdhRecordsTest, MaxOneWalkAndAFilterThatRejectsEveryRow) {
  AgentProcess agent(pdhAgent(H + R1 + R2 + R3));
  // The limit counts rows only: max=1 still brings the header along with one row.
  EXPECT_EQ(pull(agent, "max=1"), body({JH, J1}));
  EXPECT_EQ(pull(agent, "max=1&ack"), body({JH, J2}));
  EXPECT_EQ(pull(agent, "max=1&ack"), body({JH, J3}));
  EXPECT_EQ(pull(agent, "max=1&ack"), "[\n\n]");
  append(agent, R1 + R2);
  // No row has 999 in column 1, so only the header is left. The JSON must be percent-encoded to
  // travel as one query value.
  const std::string none = R"({"property":"1","operation":"s=","pattern":"999"})";
  const std::string query = "filter=" + httplib::detail::encode_query_param(none);
  EXPECT_EQ(pull(agent, query), body({JH}));
  EXPECT_EQ(pull(agent, query + "&ack"), "[\n\n]") << "rejected rows are not read again";
}

TEST(PdhRecordsTest, AHalfWrittenRowIsServedWholeOnceCompleted) {
  // The cut falls after the seconds of the time field, inside its quotes and before any line end.
  // The acknowledgement of the first row must not move past these 20 characters, or the completed
  // row would be lost or torn.
  AgentProcess agent(pdhAgent(H + R1 + R2.substr(0, 20)));
  EXPECT_EQ(pull(agent), body({JH, J1}));
  append(agent, R2.substr(20));
  EXPECT_EQ(pull(agent, "ack"), body({JH, J2}));
}

TEST(PdhRecordsTest, Windows1251CounterNames) {
  // The first 26 characters of R1 are its time field and tab, so the row gets a valid time and
  // Cyrillic text after it. The expected header needs a raw string with its own delimiter, since
  // the )" in it would end a plain one.
  AgentProcess agent(pdhAgent("\"(PDH-TSV 4.0)\"\t\"\xCF\xE0\xEC\xFF\xF2\xFC\"\t\"\xCC\xC1\"\r\n" +
                                  R1.substr(0, 26) + "\"\xE4\xE0\"\t\"1\"\r\n",
                              "windows-1251"));
  EXPECT_EQ(pull(agent),
            body({R"j({"0":"(PDH-TSV 4.0)","1":"Память","2":"МБ","header":"true","host":"h1"})j",
                  R"({"0":"20210413101530","1":"да","2":"1","host":"h1"})"}));
}

TEST(PdhRecordsTest, AMalformedRowIsReportedOnceOverThreePolls) {
  const std::string bad = "\"04/13/2021 10:15:31.123\"\tx\t\"8.25\"\r\n";
  AgentProcess agent(pdhAgent(H + R1 + bad + R3));
  // Nothing is acknowledged, so each poll serves the same rows again and passes the bad one again,
  // yet the error may be logged only once. The row after it is still served.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pull(agent), body({JH, J1, J3})) << "poll " << i + 1;
  const std::string message = "Error during reading file " +
                              (agent.workDir() / "perf/counters.tsv").string() +
                              ": PDH value shorter than 2 characters at line 3, column 27: \"x\"";
  std::string log = agent.processLog();
  EXPECT_EQ(occurrences(log, "ERROR ParserFileReader - " + message), 1u) << log;
  EXPECT_EQ(occurrences(log, " ERROR "), 1u) << log;
  EXPECT_EQ(occurrences(agent.err(), message), 1u) << agent.err();
}

TEST(PdhRecordsTest, ACommaSeparatedFileIsNotReadAndReportedOnce) {
  AgentProcess agent(
      pdhAgent("\"(PDH-CSV 4.0)\",\"mem\"\r\n\"04/13/2021 10:15:30.123\",\"1\"\r\n"));
  // Not even the header is served, and acknowledging in each poll does not bring the error back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pull(agent, "ack"), "[\n\n]") << "poll " << i + 1;
  EXPECT_EQ(occurrences(agent.processLog(), " ERROR "), 1u) << agent.processLog();
  EXPECT_EQ(occurrences(agent.err(), "Error during reading file"), 1u) << agent.err();
}

}  // namespace
}  // namespace zarvent::agent::server::handler
