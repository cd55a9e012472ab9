// The record routes on an unlucky host, against the real agent: a record past the parser's
// limits, records read while they are being written, a file that cannot be opened at first,
// positions the file cannot hold and an acknowledgement whose store cannot be written. Nothing is
// lost, nothing stalls, and each case leaves a clear line in the process log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/Reader.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace zarvent::agent::server::handler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;
using zarvent::testing::TempDir;

constexpr const char* kStore = "sincedb/.common.zarvent-remote-agent";

std::string record(int n, const std::string& more = "") {
  char line[64];
  std::snprintf(line, sizeof line, "%02d:%02d.%06d-0,CALL,1,n=%d", (n / 60) % 60, n % 60, n, n);
  return line + more + "\r\n";
}

AgentOptions agentOn(const std::string& paths, std::map<std::string, std::string> files = {}) {
  AgentOptions options;
  options.config = R"({"files": [{"section": "common", "paths": [")" + paths + R"("]}]})";
  options.files = std::move(files);
  return options;
}

// The "n" of every record of a reply body; -1 for a record without one.
std::vector<int> numbers(const std::string& body) {
  std::vector<int> out;
  try {
    const json::Value records = json::parseDocument(body, json::ReadMode::STRICT);
    for (const auto& r : records.asArray()) {
      const json::Value* n = r.asObject().find("n");
      out.push_back(n ? std::stoi(n->asString()) : -1);
    }
  } catch (const std::exception&) {
    ADD_FAILURE() << "not a JSON reply: " << body.substr(0, 300);
  }
  return out;
}

std::string pull(const AgentProcess& agent, const std::string& query = "") {
  auto reply = agent.get("/logrecords?section=common" + (query.empty() ? "" : "&" + query));
  if (!reply) return "<no reply>";
  EXPECT_EQ(reply->status, 200);
  return reply->body;
}

int ack(const AgentProcess& agent) {
  auto reply = agent.get("/ack?section=common");
  return reply ? reply->status : -1;
}

void append(const fs::path& file, const std::string& text) {
  std::FILE* f = std::fopen(file.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Process-log lines at `level` ("ERROR", "WARN") that hold `text`.
int linesWith(const AgentProcess& agent, const std::string& level, const std::string& text) {
  const std::string log = agent.processLog();
  int count = 0;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    if (line.find(" " + level + " ") != std::string::npos && line.find(text) != std::string::npos)
      ++count;
    from = end + 1;
  }
  return count;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

TEST(LogRecordsRecoveryTest, ARecordPastACapacityLimitDoesNotStopItsFile) {
  std::string props;
  for (int i = 0; i < 70; ++i) props += ",p" + std::to_string(i) + "=" + std::to_string(i);
  AgentProcess agent(
      agentOn("logs/*.log", {{"logs/24010112.log", record(1) + record(2, props) + record(3)}}));
  EXPECT_EQ(numbers(pull(agent)), (std::vector<int>{1, 3}));
  EXPECT_EQ(linesWith(agent, "ERROR", "more than 64 properties"), 1) << agent.processLog();
  EXPECT_EQ(ack(agent), 200);
  EXPECT_EQ(pull(agent), "[\n\n]") << "the position moved past the broken record";
}

// A writer appends records in small pieces, some cutting characters of two, three and four
// bytes, while a collector pulls and acknowledges: every record arrives exactly once, and no
// piece is taken for a broken record.
TEST(LogRecordsRecoveryTest, RecordsReadWhileTheyAreWrittenArriveOnceWithoutErrors) {
  AgentProcess agent(agentOn("logs/*.log", {{"logs/24010112.log", ""}}));
  const fs::path file = agent.workDir() / "logs/24010112.log";
  constexpr int kRecords = 120;
  std::string text;
  for (int n = 1; n <= kRecords; ++n)
    text += record(n,
                   ",Usr=\xD0\x9F\xD1\x91\xD1\x82\xD1\x80,c=\xE2\x82\xAC,d='\xF0\x9D\x84\x9E"
                   "''x',Context=\"a\r\nb\"");
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (size_t at = 0, k = 0; at < text.size(); ++k) {
      const size_t piece = std::min<size_t>(1 + k * 7 % 13, text.size() - at);
      append(file, text.substr(at, piece));
      at += piece;
      if (k % 4 == 0) std::this_thread::sleep_for(1ms);
    }
    written = true;
  });
  std::vector<int> seen;
  for (int round = 0; round < 5000; ++round) {
    const bool last = written;
    for (int n : numbers(pull(agent, "max=7&ack"))) seen.push_back(n);
    if (last && seen.size() >= kRecords) break;
  }
  writer.join();
  for (int n : numbers(pull(agent, "ack"))) seen.push_back(n);
  EXPECT_EQ(seen, range(1, kRecords));
  EXPECT_EQ(agent.processLog().find(" ERROR "), std::string::npos) << agent.processLog();
}

// A file that the agent may not read when it is found is tried again at every cycle and served
// once it can be read, although it never changes.
TEST(LogRecordsRecoveryTest, AFileUnreadableAtFirstIsServedOnceReadable) {
  TempDir logs("zarvent-unreadable");
  fs::permissions(logs.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const fs::path file = logs.write("24010112.log", record(1) + record(2));
  fs::permissions(file, fs::perms::none);
  AgentOptions options = agentOn((logs.path() / "*.log").string());
  options.unprivileged = true;
  AgentProcess agent(options);
  EXPECT_EQ(pull(agent), "[\n\n]");
  EXPECT_EQ(pull(agent), "[\n\n]");
  EXPECT_EQ(linesWith(agent, "ERROR", file.string()), 1) << "rate-limited: " << agent.processLog();
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  EXPECT_EQ(numbers(pull(agent)), range(1, 2));
}

// A stored position below 0 or past the end of its file: the file is read from the start (as a
// truncated one would be) with a WARN naming it.
TEST(LogRecordsRecoveryTest, AnImpossibleStoredPositionReadsTheFileFromTheStart) {
  for (const std::string bad : {"-500", "1000000000"}) {
    AgentProcess agent(agentOn("logs/*.log", {{"logs/24010112.log", record(1) + record(2)}}));
    EXPECT_EQ(numbers(pull(agent)), range(1, 2));
    ASSERT_EQ(ack(agent), 200);
    agent.get("/shutdown");
    ASSERT_EQ(agent.waitForExit(), 0);
    const fs::path store = agent.workDir() / kStore;
    std::string saved = zarvent::testing::readFile(store);
    const std::string end = std::to_string(record(1).size() + record(2).size());
    for (const std::string member : {"\"pointer\":", "\"newPointer\":"}) {
      const size_t at = saved.find(member + end);
      ASSERT_NE(at, std::string::npos) << saved;
      saved.replace(at + member.size(), end.size(), bad);
    }
    {
      std::FILE* f = std::fopen(store.c_str(), "wb");
      std::fwrite(saved.data(), 1, saved.size(), f);
      std::fclose(f);
    }
    agent.restart();
    EXPECT_EQ(numbers(pull(agent)), range(1, 2)) << bad;
    EXPECT_EQ(linesWith(agent, "WARN",
                        "Position " + bad + " of file " +
                            fs::canonical(agent.workDir() / "logs/24010112.log").string()),
              1)
        << agent.processLog();
    ASSERT_EQ(ack(agent), 200);
    EXPECT_EQ(pull(agent), "[\n\n]");
  }
}

// An acknowledgement whose store cannot be written commits nothing, in memory either: the reply
// says so, and the batch is served again.
TEST(LogRecordsRecoveryTest, AnAcknowledgementThatCannotBeSavedCommitsNothing) {
  AgentOptions options = agentOn("logs/*.log", {{"logs/24010112.log", record(1) + record(2)}});
  options.unprivileged = true;
  AgentProcess agent(options);
  EXPECT_EQ(numbers(pull(agent)), range(1, 2));
  const fs::path dir = agent.workDir() / "sincedb";
  fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto reply = agent.get("/ack?section=common");
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const json::Value status = json::parseDocument(reply->body, json::ReadMode::STRICT);
  EXPECT_EQ(status.asObject().find("description")->asString(), "500 Internal Server Error");
  EXPECT_FALSE(status.asObject().find("message")->asString().empty()) << reply->body;
  EXPECT_EQ(linesWith(agent, "ERROR", "Could not save the acknowledged positions"), 1)
      << agent.processLog();

  EXPECT_EQ(numbers(pull(agent)), range(1, 2)) << "nothing was committed";
  EXPECT_EQ(ack(agent), 200);
  agent.get("/shutdown");
  ASSERT_EQ(agent.waitForExit(), 0);
  agent.restart();
  EXPECT_EQ(pull(agent), "[\n\n]") << "the store holds what memory held";
}

// A pull whose positions cannot be saved reports the failure on standard error and in the
// process log alike.
TEST(LogRecordsRecoveryTest, APullThatCannotSaveItsPositionsSaysSoInTheProcessLog) {
  AgentOptions options = agentOn("logs/*.log", {{"logs/24010112.log", record(1) + record(2)}});
  options.unprivileged = true;
  AgentProcess agent(options);
  if (agent.agentUid() == 0) GTEST_SKIP() << "a directory without write permission binds no root";
  const fs::path dir = agent.workDir() / "sincedb";
  fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string body = pull(agent);
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
  const std::string store = fs::path(kStore).filename().string();
  EXPECT_NE(agent.err().find(store), std::string::npos) << agent.err();
  EXPECT_EQ(linesWith(agent, "ERROR", store), 1) << agent.processLog() << body;
}

}  // namespace
}  // namespace zarvent::agent::server::handler
