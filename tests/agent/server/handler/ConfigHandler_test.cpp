// The /config route against the real agent: show (passwords masked), install and refuse.
#include <gtest/gtest.h>

#include "json/Reader.h"
#include "json/Writer.h"
#include "support/AgentProcess.h"

namespace zarvent::agent::server::handler {
namespace {

using zarvent::testing::AgentOptions;
using zarvent::testing::AgentProcess;

// The same text serves as a file, where its comment is accepted; a comment in posted text is
// refused, as one of the cases below shows.
constexpr const char* kConfig = R"({
  // a comment, allowed in the file
  "files": [{"section": "a", "paths": ["logs/a/*.log"]}],
  "1c servers": [{"address": "srv", "port": 1540,
    "clusters": [{"name": "main", "administrators": [{"login": "admin", "password": "s3cr3t"}]}]}]
})";

AgentOptions withConfig(const std::string& config) {
  AgentOptions options;
  options.config = config;
  return options;
}

// POSTs {"config": text} to /config.
httplib::Result postConfig(const AgentProcess& agent, const std::string& text) {
  json::Object body;
  body.append("config", text);
  return agent.client().Post("/config", json::toCompact(json::Value(body)), "application/json");
}

TEST(ConfigRouteTest, ShowsTheRunningConfigurationIndentedWithPasswordsMasked) {
  AgentProcess agent(withConfig(kConfig));
  auto reply = agent.get("/config");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(reply->body.find("s3cr3t"), std::string::npos) << reply->body;
  EXPECT_NE(reply->body.find("\n"), std::string::npos);
  json::Value shown = json::parseDocument(reply->body, json::ReadMode::STRICT);
  const json::Value& cluster =
      shown.asObject().find("1c servers")->asArray()[0].asObject().find("clusters")->asArray()[0];
  // Starts as false, so a reply without the "admin" entry fails as well, not only one with a
  // readable password.
  bool masked = false;
  for (const auto& a : cluster.asObject().find("administrators")->asArray())
    if (a.asObject().find("login")->asString() == "admin")
      masked = a.asObject().find("password")->asString() == "********";
  EXPECT_TRUE(masked) << reply->body;
  // The same with an empty "config" parameter.
  auto empty = agent.get("/config?config=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, reply->body);
}

// Covers the round trip of showing, editing and sending back: the mask stands for the password
// already stored for that administrator, and the file must get the real one, not the asterisks.
TEST(ConfigRouteTest, MaskedConfigurationSentBackIsInstalledAndKeepsThePassword) {
  AgentProcess agent(withConfig(kConfig));
  auto shown = agent.get("/config");
  ASSERT_TRUE(shown);
  auto reply = postConfig(agent, shown->body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body, "OK");
  std::string file = agent.file("agent.json");
  EXPECT_NE(file.find("\"s3cr3t\""), std::string::npos) << file;
  EXPECT_EQ(file.find("********"), std::string::npos) << file;
  EXPECT_EQ(file.find("a comment"), std::string::npos);  // rewritten by the writer
  auto again = agent.get("/config");
  ASSERT_TRUE(again);
  // The installed configuration must also be shown exactly as before, so the round trip can be
  // repeated without the text drifting.
  EXPECT_EQ(again->body, shown->body);
}

TEST(ConfigRouteTest, RefusedConfigurationChangesNothing) {
  AgentProcess agent(withConfig(kConfig));
  // The file and the shown configuration are both recorded, because a refusal must leave the
  // stored and the running state alone.
  const std::string before = agent.file("agent.json");
  auto shownBefore = agent.get("/config");
  ASSERT_TRUE(shownBefore);
  struct Case {
    const char* what;
    std::string text;
    const char* inMessage;
    // The default for most cases; only the masked password without a stored one overrides it, with
    // 400, and its description with it.
    int status = 500;
    const char* description = "500 Internal Server Error";
  } cases[] = {
      {"not JSON", "{\"files\": [", ""},
      {"comments are not allowed here", "{/* c */ \"files\": []}", ""},
      {"unknown key", R"({"filez": []})", "filez"},
      {"bad dead time", R"({"files": [{"section": "a", "paths": ["x"], "dead time": "xh"}]})", ""},
      {"bad section name", R"({"files": [{"section": "../up", "paths": ["x"]}]})", ""},
      {"masked password without a stored one",
       R"({"1c servers": [{"address": "other", "port": 1, "clusters": [{"name": "main",
           "administrators": [{"login": "admin", "password": "********"}]}]}]})",
       "masked", 400, "400 Bad Request"},
  };
  for (const Case& c : cases) {
    auto reply = postConfig(agent, c.text);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << c.what;
    json::Value status = json::parseDocument(reply->body, json::ReadMode::STRICT);
    EXPECT_EQ(status.asObject().find("description")->asString(), c.description);
    EXPECT_EQ(status.asObject().find("status")->asInt(), c.status);
    const std::string& message = status.asObject().find("message")->asString();
    EXPECT_FALSE(message.empty()) << c.what;
    // An empty inMessage is found at position 0 of any text, so for those cases only the check for
    // a non-empty message counts.
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << c.what << ": " << message;
    // Compared inside the loop, so a change to the file is reported for the case that caused it.
    EXPECT_EQ(agent.file("agent.json"), before) << c.what;
  }
  auto shownAfter = agent.get("/config");
  ASSERT_TRUE(shownAfter);
  EXPECT_EQ(shownAfter->body, shownBefore->body);
}

TEST(ConfigRouteTest, InstalledConfigurationServesItsNewSectionAndARefusedOneServesNothingNew) {
  AgentOptions options = withConfig(kConfig);
  options.files = {{"logs/a/24010112.log", "00:01.000001-0,EVA,0,n=1\n"},
                   {"logs/b/24010112.log", "00:01.000001-0,EVB,0,n=2\n"}};
  AgentProcess agent(options);
  // The batch is fetched without "ack", so its position stays unconfirmed. That is the state which
  // the reload further down has to carry over.
  ASSERT_TRUE(agent.get("/logrecords?section=a&max=1"));  // a batch of "a" left pending
  // A section that is not configured gives an empty array, not an error. The same answer after the
  // refused configuration shows that "b" was not added, although the "a" entry beside it was
  // valid.
  EXPECT_EQ(agent.get("/logrecords?section=b")->body, "[\n\n]");

  // Refused (an unreadable dead time): nothing new is served.
  auto refused = postConfig(agent, R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
      {"section": "b", "paths": ["logs/b/*.log"], "dead time": "zzh"}]})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(agent.get("/logrecords?section=b")->body, "[\n\n]");

  auto reply = postConfig(agent, R"({"files": [{"section": "a", "paths": ["logs/a/*.log"]},
      {"section": "b", "paths": ["logs/b/*.log"]}]})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "OK");
  auto b = agent.get("/logrecords?section=b");
  ASSERT_TRUE(b);
  EXPECT_NE(b->body.find("\"n\":\"2\""), std::string::npos) << b->body;
  // Section "a" kept its saved positions over the reload: its pending batch comes again, and
  // once acknowledged it is not served again.
  EXPECT_NE(agent.get("/logrecords?section=a")->body.find("\"n\":\"1\""), std::string::npos);
  // The "ack" confirms the batch just read. A reload that lost the position would serve n=1 once
  // more here.
  EXPECT_EQ(agent.get("/logrecords?section=a&ack")->body, "[\n\n]");
  EXPECT_NE(agent.file("agent.json").find("logs/b/*.log"), std::string::npos);
}

// Here "config" is an object rather than a string holding the text, so the body is written out
// directly instead of through postConfig.
TEST(ConfigRouteTest, ConfigAsAJsonObjectIsRefused) {
  AgentProcess agent(withConfig(kConfig));
  auto reply = agent.client().Post("/config", R"({"config": {"files": []}})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
}

TEST(ConfigRouteTest, AnswersWhilePaused) {
  AgentProcess agent(withConfig(kConfig));
  ASSERT_TRUE(agent.get("/pause"));
  // Needs no /continue first: if this route waited at the gate like /accessibility does, no reply
  // would come while the agent is paused.
  auto reply = agent.get("/config");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  agent.get("/continue");
}

TEST(ConfigRouteTest, AnInvalidConfigurationFileEndsStartUpWithExitCodeThree) {
  AgentOptions options = withConfig(R"({"files": [{"section": "a", "pathz": []}]})");
  // This agent is expected to exit during start-up and so does not become ready; the test waits
  // for its exit instead.
  options.waitUntilReady = false;
  AgentProcess agent(options);
  EXPECT_EQ(agent.waitForExit(), 3);
  // The message must name the offending key, so that whoever wrote the file can find it.
  EXPECT_NE(agent.err().find("pathz"), std::string::npos) << agent.err();
}

}  // namespace
}  // namespace zarvent::agent::server::handler
