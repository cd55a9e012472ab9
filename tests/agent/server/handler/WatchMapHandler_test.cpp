// The /watchmap route against the real agent: one change-detection cycle per request, the
// states shown by section, and the pause gate.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "json/Reader.h"
#include "support/AgentProcess.h"

namespace zarvent::agent::server::handler {
namespace {

using namespace std::chrono_literals;
using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;

AgentOptions twoSections() {
  AgentOptions options;
  options.config = R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
                                  {"section": "b", "paths": ["logs/b/*.log"]}]})";
  options.files = {{"logs/a/24010112.log", "00:01.000001-0,EVA,0,n=1\n"},
                   {"logs/b/24010112.log", "00:01.000001-0,EVB,0,n=2\n"}};
  return options;
}

json::Object watchMap(const AgentProcess& agent, const std::string& query = "") {
  auto reply = agent.get("/watchmap" + query);
  if (!reply) {
    ADD_FAILURE() << "no reply";
    return {};
  }
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  return json::parseDocument(reply->body, json::ReadMode::STRICT).asObject();
}

TEST(WatchMapTest, ShowsEverySectionOrOneAndPicksUpNewFiles) {
  AgentProcess agent(twoSections());
  json::Object all = watchMap(agent);
  ASSERT_EQ(all.size(), 2u);
  const json::Array& a = all.find("a")->asArray();
  ASSERT_EQ(a.size(), 1u);
  const json::Object& state = a[0].asObject();
  EXPECT_EQ(state.find("fileName")->asString(), "24010112.log");
  EXPECT_EQ(state.find("directory")->asString(),
            std::filesystem::canonical(agent.workDir() / "logs/a").string());
  for (const char* key :
       {"signature", "signatureLength", "pointer", "newPointer", "log format", "encoding"})
    EXPECT_TRUE(state.contains(key)) << key;
  EXPECT_EQ(state.find("pointer")->asInt(), 0);

  json::Object one = watchMap(agent, "?section=b");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.find("b")->asArray().size(), 1u);
  EXPECT_TRUE(watchMap(agent, "?section=unknown").empty());

  // The cycle of the request itself finds a file that appeared since.
  std::ofstream(agent.workDir() / "logs/a/24010113.log") << "00:02.000001-0,EVA,0,n=3\n";
  EXPECT_EQ(watchMap(agent, "?section=a").find("a")->asArray().size(), 2u);
}

TEST(WatchMapTest, ShowsThePendingPositionOfAnUnacknowledgedPull) {
  AgentProcess agent(twoSections());
  ASSERT_TRUE(agent.get("/logrecords?section=a"));
  auto position = [&](const char* key) {
    json::Object map = watchMap(agent, "?section=a");
    return map.find("a")->asArray().at(0).asObject().find(key)->asInt();
  };
  EXPECT_EQ(position("pointer"), 0);
  EXPECT_EQ(position("newPointer"), 25);
  ASSERT_TRUE(agent.get("/ack?section=a"));
  EXPECT_EQ(position("pointer"), 25);
}

TEST(WatchMapTest, WaitsWhilePaused) {
  AgentProcess agent(twoSections());
  ASSERT_TRUE(agent.get("/pause"));
  auto parked = std::async(std::launch::async, [&] { return watchMap(agent); });
  EXPECT_EQ(parked.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(agent.get("/continue"));
  EXPECT_EQ(parked.get().size(), 2u);
}

}  // namespace
}  // namespace zarvent::agent::server::handler
