// The record routes as a collector uses them, against the real agent on real files: pull a
// batch, get it again until it is acknowledged (with "ack" on the next pull or with /ack), keep
// positions across restarts and crashes, limit, filter, draft, the locks, the pause gate, gzip
// and a collector that stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TJCorpus.h"
#include "json/Reader.h"
#include "support/AgentProcess.h"
#include "support/Gunzip.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::handler {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::gunzip;

constexpr const char* kOneSection =
    R"({"files": [{"section": "common", "paths": ["logs/*.log"]}]})";

// Journal records "n=<from>" .. "n=<to>", one line each, event EV<n mod 3>.
std::string journal(int from, int to) {
  std::string text;
  char line[96];
  for (int n = from; n <= to; ++n) {
    std::snprintf(line, sizeof line, "%02d:%02d.%06d-0,EV%d,0,n=%d\n", (n / 60) % 60, n % 60, n,
                  n % 3, n);
    text += line;
  }
  return text;
}

AgentOptions agentWith(const std::string& config, std::map<std::string, std::string> files,
                       std::vector<std::string> arguments = {}) {
  AgentOptions options;
  options.config = config;
  options.files = std::move(files);
  options.arguments = std::move(arguments);
  return options;
}

std::string pull(const AgentProcess& agent, const std::string& query = "") {
  auto reply = agent.get("/logrecords" + (query.empty() ? "" : "?" + query));
  if (!reply) return "<no reply: " + httplib::to_string(reply.error()) + ">";
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  return reply->body;
}

// The "n" of every record of a complete reply body.
std::vector<int> numbers(const std::string& body) {
  std::vector<int> out;
  json::Value records;
  try {
    records = json::parseDocument(body, json::ReadMode::STRICT);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a JSON reply: " << body.substr(0, 200);
    return out;
  }
  for (const auto& r : records.asArray())
    out.push_back(std::stoi(r.asObject().find("n")->asString()));
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

std::string ack(const AgentProcess& agent, const std::string& query = "") {
  auto reply = agent.get("/ack" + (query.empty() ? "" : "?" + query));
  if (!reply) return "<no reply>";
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  return reply->body;
}

void append(const AgentProcess& agent, const std::string& file, const std::string& text) {
  std::FILE* f = std::fopen((agent.workDir() / file).c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string fixture(const std::string& name) {
  return zarvent::testing::readFile(std::filesystem::path(ZARVENT_FIXTURES_DIR) / name);
}

TEST(LogRecordsTest, PullsExactRecordsAndServesTheBatchAgainUntilAcknowledged) {
  AgentProcess agent(
      agentWith(kOneSection, {{"logs/24010112.log", fixture("collector/24010112.log")}}));
  const std::string expected = fixture("collector/24010112.expected.json");
  EXPECT_EQ(pull(agent), expected);
  EXPECT_EQ(pull(agent, "section=common"), expected);  // not acknowledged: served again
  EXPECT_EQ(ack(agent, "section=common"), "OK");
  EXPECT_EQ(pull(agent, "section=common"), "[\n\n]");
  EXPECT_EQ(ack(agent), "OK");  // twice is harmless
  EXPECT_EQ(pull(agent), "[\n\n]");
  EXPECT_NE(agent.accessLogSinceReady().find("GET /logrecords?section=common\n"),
            std::string::npos);
}

TEST(LogRecordsTest, AckFlagOnTheNextPullCommitsThePreviousBatch) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 7)}}));
  EXPECT_EQ(numbers(pull(agent, "max=3")), range(1, 3));
  EXPECT_EQ(numbers(pull(agent, "max=3&ack=FALSE")), range(1, 3));  // "false" in any case
  EXPECT_EQ(numbers(pull(agent, "max=3&ack")), range(4, 6));        // bare name: set
  EXPECT_EQ(numbers(pull(agent, "max=3&ack=yes")), std::vector<int>{7});
  append(agent, "logs/24010112.log", journal(8, 9));
  EXPECT_EQ(numbers(pull(agent, "ack=true")), range(8, 9));
  // The same through a POST body.
  auto reply =
      agent.client().Post("/logrecords", R"({"ack": "true", "max": "10"})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "[\n\n]");
}

TEST(LogRecordsTest, SpoolLimitSpansFilesAndSectionsAndResumesWhereItStopped) {
  AgentProcess agent(agentWith(
      R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
                    {"section": "b", "paths": ["logs/b/*.log"]}]})",
      {{"logs/a/24010112.log", journal(1, 4)},
       {"logs/a/24010113.log", journal(5, 6)},
       {"logs/b/24010112.log", journal(101, 103)}}));
  EXPECT_EQ(numbers(pull(agent, "section=a&max=5")), range(1, 5));
  EXPECT_EQ(numbers(pull(agent, "section=a&max=5&ack")), std::vector<int>{6});
  // All sections: every record of both, in some order of the sections.
  std::vector<int> all = numbers(pull(agent, "max=100&ack"));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, range(101, 103));
  // The default limit is the spoolsize option; the limit applies across sections.
  append(agent, "logs/a/24010113.log", journal(7, 9));
  append(agent, "logs/b/24010112.log", journal(104, 106));
  EXPECT_EQ(numbers(pull(agent, "max=4&ack")).size(), 4u);
  EXPECT_EQ(numbers(pull(agent, "max=4&ack")).size(), 2u);
  EXPECT_EQ(pull(agent, "ack"), "[\n\n]");
}

TEST(LogRecordsTest, AckOfAShortBatchCommitsNothingOfWatchersItDidNotReach) {
  AgentProcess agent(agentWith(
      R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
                    {"section": "b", "paths": ["logs/b/*.log"]}]})",
      {{"logs/a/24010112.log", journal(1, 4)}, {"logs/b/24010112.log", journal(101, 103)}}));
  EXPECT_EQ(numbers(pull(agent, "max=100")).size(), 7u);    // never acknowledged
  std::vector<int> served = numbers(pull(agent, "max=2"));  // stops in the first watcher
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(ack(agent), "OK");
  for (int n : numbers(pull(agent, "max=100&ack"))) served.push_back(n);
  std::sort(served.begin(), served.end());
  std::vector<int> all = range(1, 4);
  for (int n : range(101, 103)) all.push_back(n);
  EXPECT_EQ(served, all);
}

TEST(LogRecordsTest, SpoolsizeOptionIsTheDefaultLimit) {
  AgentProcess agent(
      agentWith(kOneSection, {{"logs/24010112.log", journal(1, 5)}}, {"-spoolsize", "2"}));
  EXPECT_EQ(numbers(pull(agent)), range(1, 2));
  EXPECT_EQ(numbers(pull(agent, "max=10")), range(1, 5));
}

TEST(LogRecordsTest, FilterInTheQueryStringOrTheBodySelectsRecords) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 9)}}));
  const std::string filter = R"({"property":"event","operation":"=","pattern":"EV0"})";
  EXPECT_EQ(numbers(pull(agent, "filter=" + httplib::detail::encode_query_param(filter))),
            (std::vector<int>{3, 6, 9}));
  auto reply = agent.client().Post(
      "/logrecords", R"({"filter": {"property": "n", "operation": "n>", "pattern": "7"}})",
      "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(numbers(reply->body), range(8, 9));
  // A filter given as a number is no filter.
  reply = agent.client().Post("/logrecords", R"({"filter": 5})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(numbers(reply->body), range(1, 9));
}

TEST(LogRecordsTest, FailuresOfTheTaskAreTheBodyAndGoToStandardError) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  EXPECT_EQ(pull(agent, "max=abc"), "For input string: \"abc\"");
  std::string bad = pull(agent, "filter=%7Bnot%20json");
  EXPECT_NE(bad, "");
  EXPECT_EQ(bad.find('['), std::string::npos) << bad;  // the message alone
  auto reply = agent.client().Post("/logrecords", R"({"max": 5})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.find('['), std::string::npos) << reply->body;
  EXPECT_NE(agent.err().find("For input string: \"abc\""), std::string::npos) << agent.err();
  // Nothing was committed or left locked by the failures.
  EXPECT_EQ(numbers(pull(agent, "section=common")), range(1, 2));
}

// A failure's text reaches standard error with its control characters as escapes (ESC, DEL and
// NUL too, and a NUL no longer cuts it), so no value a client sends can forge a line there or
// drive a terminal; the reply carries the text whole.
TEST(LogRecordsTest, ControlCharactersOfAFailureAreEscapedOnStandardError) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  struct Case {
    std::string query, escaped, reply;
  } cases[] = {
      {"max=x%0D%0A2026-12-31%2023:59:59,000%20ERROR%20Forged%1B%5B31m",
       R"(For input string: "x\r\n2026-12-31 23:59:59,000 ERROR Forged\x1B[31m")",
       "For input string: \"x\r\n2026-12-31 23:59:59,000 ERROR Forged\x1b[31m\""},
      {"max-token-length=a%7Fb%09c", R"(For input string: "a\x7Fb\x09c")",
       "For input string: \"a\x7f"
       "b\tc\""},
      {"max=a%00b", R"(For input string: "a\x00b")", std::string("For input string: \"a\0b\"", 23)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pull(agent, c.query), c.reply) << c.query;
    // The line is on standard error before the reply ends.
    EXPECT_NE(agent.err().find(c.escaped), std::string::npos) << c.query << "\n" << agent.err();
  }
  for (char ch : agent.err())
    EXPECT_TRUE((static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) || ch == '\n')
        << "raw " << int(ch) << " in " << agent.err();
}

TEST(LogRecordsTest, DraftReadsFromTheStartAndLeavesNothingToCommit) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 4)}}));
  EXPECT_EQ(numbers(pull(agent, "max=2&ack")), range(1, 2));  // nothing pending yet
  EXPECT_EQ(numbers(pull(agent, "max=2&ack")), range(3, 4));  // commits 1..2
  EXPECT_EQ(numbers(pull(agent, "draft")), range(1, 4));
  EXPECT_EQ(numbers(pull(agent, "draft=true")), range(1, 4));
  // The draft reads recorded no pending positions: 3..4 are still the unacknowledged batch.
  EXPECT_EQ(ack(agent), "OK");
  EXPECT_EQ(pull(agent), "[\n\n]");
}

TEST(LogRecordsTest, DraftIsNotSetByFalse) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  EXPECT_EQ(numbers(pull(agent, "ack&draft=False")), range(1, 2));
  EXPECT_EQ(pull(agent, "ack&draft=false"), "[\n\n]");
}

TEST(LogRecordsTest, UnknownSectionGivesAnEmptyArrayAndAckOfItCommitsNothing) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  EXPECT_EQ(numbers(pull(agent)), range(1, 2));
  EXPECT_EQ(pull(agent, "section=nothing"), "[\n\n]");
  EXPECT_EQ(ack(agent, "section=nothing"), "OK");
  EXPECT_EQ(numbers(pull(agent)), range(1, 2));
}

TEST(LogRecordsTest, PositionsSurviveARestartByTheStopRoute) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 6)}}));
  EXPECT_EQ(numbers(pull(agent, "max=2")), range(1, 2));
  EXPECT_EQ(numbers(pull(agent, "max=2&ack")), range(3, 4));  // 1..2 committed, 3..4 pending
  ASSERT_TRUE(agent.get("/shutdown"));
  ASSERT_EQ(agent.waitForExit(), 0);
  agent.restart();
  EXPECT_EQ(numbers(pull(agent, "max=10")), range(3, 6));  // the unacknowledged batch again
  EXPECT_EQ(ack(agent), "OK");
  ASSERT_TRUE(agent.get("/shutdown"));
  ASSERT_EQ(agent.waitForExit(), 0);
  agent.restart();
  EXPECT_EQ(pull(agent), "[\n\n]");
}

TEST(LogRecordsTest, KilledBetweenReadAndAcknowledgementLosesNothing) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 6)}}));
  EXPECT_EQ(numbers(pull(agent, "max=3")), range(1, 3));
  EXPECT_EQ(ack(agent), "OK");
  EXPECT_EQ(numbers(pull(agent, "max=3")), range(4, 6));
  agent.kill();  // SIGKILL before the collector acknowledged 4..6
  append(agent, "logs/24010112.log", journal(7, 8));
  agent.restart();
  EXPECT_EQ(numbers(pull(agent, "max=10")), range(4, 8));
  EXPECT_EQ(numbers(pull(agent, "max=10&ack")), std::vector<int>{});
}

// Starts a pull in the background; returns once its body has begun, that is once its task
// holds its lock (a "delay" keeps it busy after every record).
std::future<std::string> busyPull(const AgentProcess& agent, const std::string& query) {
  auto begun = std::make_shared<std::promise<void>>();
  std::future<void> started = begun->get_future();
  auto body = std::async(std::launch::async, [&agent, query, begun] {
    std::string text;
    bool first = true;
    auto reply = agent.client().Get("/logrecords?" + query, [&](const char* data, size_t n) {
      text.append(data, n);
      if (first) begun->set_value();
      first = false;
      return true;
    });
    if (first) begun->set_value();
    return reply ? text : std::string("<no reply>");
  });
  started.wait();
  return body;
}

std::future<std::string> parkedPull(const AgentProcess& agent, const std::string& query) {
  return std::async(std::launch::async, [&agent, query] { return pull(agent, query); });
}

TEST(LogRecordsTest, SecondPullOfABusySectionIsToldSectionLocked) {
  AgentProcess agent(agentWith(
      R"({"files": [{"section": "common", "paths": ["logs/c/*.log"]},
                    {"section": "other", "paths": ["logs/o/*.log"]}]})",
      {{"logs/c/24010112.log", journal(1, 4)}, {"logs/o/24010112.log", journal(101, 101)}}));
  auto busy = busyPull(agent, "section=common&delay=250");
  EXPECT_EQ(pull(agent, "section=common&ack"), "SECTION_LOCKED");
  // Another section and the agent-wide lock are free meanwhile.
  EXPECT_EQ(numbers(pull(agent, "section=other")), std::vector<int>{101});
  std::vector<int> all = numbers(pull(agent, "max=100"));
  EXPECT_NE(std::find(all.begin(), all.end(), 101), all.end());
  EXPECT_EQ(numbers(busy.get()), range(1, 4));
  // The locked request's ack committed nothing.
  EXPECT_EQ(numbers(pull(agent, "section=common")), range(1, 4));
}

TEST(LogRecordsTest, GlobalLockIsTakenWithoutSectionOrWhenAsked) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 4)}}));
  auto busy = busyPull(agent, "delay=250");  // no section: the agent-wide lock
  EXPECT_EQ(pull(agent), "SECTION_LOCKED");
  EXPECT_EQ(pull(agent, "section=common&global-lock"), "SECTION_LOCKED");
  EXPECT_NE(pull(agent, "section=common&global-lock=false&max=1"), "SECTION_LOCKED");
  EXPECT_EQ(numbers(busy.get()), range(1, 4));
  EXPECT_NE(pull(agent, "section=common&global-lock=true"), "SECTION_LOCKED");
}

TEST(LogRecordsTest, PausedAgentParksThePullUntilContinue) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  ASSERT_TRUE(agent.get("/pause"));
  auto parked = parkedPull(agent, "");
  auto parkedAck = std::async(std::launch::async, [&] { return ack(agent); });
  EXPECT_EQ(parked.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(parkedAck.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(agent.get("/continue"));
  EXPECT_EQ(numbers(parked.get()), range(1, 2));
  EXPECT_EQ(parkedAck.get(), "OK");
}

TEST(LogRecordsTest, StreamedReplyIsChunkedAndGzippedWhenAccepted) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 3000)}}));
  const std::string plain = pull(agent, "max=5000");
  ASSERT_EQ(numbers(plain), range(1, 3000));
  auto reply = agent.get("/logrecords?max=5000", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_LT(reply->body.size(), plain.size() / 4);
  EXPECT_EQ(gunzip(reply->body), plain);
}

// Sends a pull of every record on a connection with a small receive buffer and reads nothing.
int stalledPull(const AgentProcess& agent) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(agent.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request =
      "GET /logrecords?section=common&max=1000000 HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  return fd;
}

// Waits until the reply's first bytes reach `fd` (without reading them): the request then holds
// the section.
bool replyBegan(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30'000) == 1;
}

// Pulls one record until the section is no longer locked (or 30 s passed).
std::string pullOnceReleased(const AgentProcess& agent) {
  std::string body;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(100ms);
    body = pull(agent, "section=common&max=1");
  } while (body == "SECTION_LOCKED" && std::chrono::steady_clock::now() < deadline);
  return body;
}

TEST(LogRecordsTest, CollectorThatStopsReadingReleasesTheSectionAfterTheWriteTimeOut) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 120000)}}));
  int fd = stalledPull(agent);
  // Nothing is read from fd: the reply fills the socket buffers and the pipe, and the
  // producer waits with the section's lock held.
  ASSERT_TRUE(replyBegan(fd));
  EXPECT_EQ(pull(agent, "section=common&max=1"), "SECTION_LOCKED");
  EXPECT_EQ(numbers(pullOnceReleased(agent)), std::vector<int>{1});  // nothing was committed
  EXPECT_NE(agent.err().find("Pipe closed"), std::string::npos) << agent.err();
  ::close(fd);
}

TEST(LogRecordsTest, CollectorThatHangsUpMidStreamReleasesTheSectionAtOnce) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 120000)}}));
  int fd = stalledPull(agent);
  ASSERT_TRUE(replyBegan(fd));
  ::close(fd);
  auto hungUp = std::chrono::steady_clock::now();
  EXPECT_EQ(numbers(pullOnceReleased(agent)), std::vector<int>{1});
  EXPECT_LT(std::chrono::steady_clock::now() - hungUp, 4s);
  // The agent goes on serving whole batches.
  EXPECT_EQ(numbers(pull(agent, "section=common&max=3")), range(1, 3));
}

TEST(LogRecordsTest, AckWithAnUnreadableBodyAnswers400) {
  AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", journal(1, 2)}}));
  auto reply = agent.client().Post("/ack", "[1, 2]", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  EXPECT_FALSE(reply->body.empty());
}

TEST(LogRecordsTest, ExampleConfigurationServesTheSampleJournal) {
  const std::filesystem::path repository = std::filesystem::path(ZARVENT_FIXTURES_DIR) / "../..";
  const std::string sample = zarvent::testing::readFile(repository / "examples/logs/24010112.log");
  ASSERT_FALSE(sample.empty());
  AgentOptions options;
  options.files = {{"examples/logs/24010112.log", sample}};
  options.config = zarvent::testing::readFile(repository / "examples/agent.json");
  // The README's road: two records, the next two with "ack", then the fifth after /ack.
  AgentProcess agent(options);
  auto events = [](const std::string& body) {
    std::vector<std::string> out;
    json::Value records = json::parseDocument(body, json::ReadMode::STRICT);
    for (const auto& r : records.asArray()) out.push_back(r.asObject().find("event")->asString());
    return out;
  };
  EXPECT_EQ(events(pull(agent, "section=example&max=2")),
            (std::vector<std::string>{"CALL", "DBPOSTGRS"}));
  EXPECT_EQ(events(pull(agent, "section=example&max=2&ack")),
            (std::vector<std::string>{"EXCP", "TLOCK"}));
  EXPECT_EQ(ack(agent, "section=example"), "OK");
  EXPECT_EQ(events(pull(agent, "section=example&max=2")), std::vector<std::string>{"SCALL"});
}

// A backlog big enough to be parsed in chunks on worker threads gives, pull after pull, the
// same reply bytes as the sequential agent, and the same positions (each pull acknowledges the
// one before it).
TEST(LogRecordsHandlerTest, ParserThreadsGiveTheSameRepliesAsASequentialRead) {
  std::string backlog;
  bench::TJCorpus(21).appendFile(backlog, 14 << 20);
  auto replies = [&](std::vector<std::string> arguments) {
    AgentProcess agent(agentWith(kOneSection, {{"logs/24010112.log", backlog}}, arguments));
    std::vector<std::string> bodies;
    for (int i = 0; i < 20; ++i) {
      bodies.push_back(pull(agent, "section=common&max=9000" + std::string(i ? "&ack" : "")));
      if (bodies.back() == "[\n\n]") break;
    }
    return bodies;
  };
  const std::vector<std::string> sequential = replies({});
  ASSERT_EQ(sequential.back(), "[\n\n]") << "the whole backlog within the pulls";
  ASSERT_GT(sequential.size(), 3u);
  const std::vector<std::string> parallel = replies({"-parserworkers", "4"});
  ASSERT_EQ(parallel.size(), sequential.size());
  for (size_t i = 0; i < sequential.size(); ++i)
    EXPECT_TRUE(parallel[i] == sequential[i]) << "pull " << i;
}

}  // namespace
}  // namespace zarvent::agent::server::handler
