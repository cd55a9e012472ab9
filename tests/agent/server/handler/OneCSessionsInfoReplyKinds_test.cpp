// /sessionsinfo against the RAS stand-in when the session request is answered with a reply of
// another kind: each of the 46 other reply kinds reaches the base's "exception" as an unexpected
// message of its own class, and the protocol version the endpoint was opened with decides how a
// body is read all the way to the reply.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json/Reader.h"
#include "standins/RasAdminService.h"
#include "standins/RasAdminStandIn.h"
#include "support/AgentProcess.h"
#include "v8/ras/ReplyFixtures.h"

namespace zarvent::testing {
namespace {

namespace fixtures = v8::ras::fixtures;

constexpr uint8_t kSessionsRequest = 0x43;

std::string configFor(int rasPort, const std::vector<std::string>& bases) {
  std::string list;
  for (const std::string& b : bases)
    list += (list.empty() ? "" : ",") + ("{\"name\":\"" + b + "\"}");
  return R"({"1c servers":[{"address":"srv","port":1540,"ras address":"127.0.0.1","ras port":)" +
         std::to_string(rasPort) +
         R"(,"clusters":[{"name":"Main","administrators":[{"login":"admin","password":"pw"}],"bases":[)" +
         list + "]}]}]}";
}

RasClusterWorld worldWith(const std::vector<std::string>& bases) {
  RasClusterWorld cluster;
  cluster.credentials = {{"admin", "pw"}};
  uint64_t n = 0;
  for (const std::string& name : bases) {
    RasBaseWorld base;
    base.info.infoBaseId = {0x5555555566667777, ++n};
    base.info.name = name;
    cluster.bases.push_back(base);
  }
  return cluster;
}

RasAnswer message(uint8_t kind, size_t zeros, std::initializer_list<uint8_t> tail = {}) {
  RasBytes bytes;
  bytes.u8(kind);
  for (size_t i = 0; i < zeros; ++i) bytes.u8(0);
  bytes.raw(tail);
  return RasAnswer{RasAdminService::messagePayload(bytes)};
}

// base name -> its "exception" (null when it has none), for every base the reply lists.
std::map<std::string, json::Value> exceptionsOf(const std::string& body) {
  std::map<std::string, json::Value> out;
  const json::Value reply = json::parse(body);
  for (const json::Value& server : reply.asArray())
    for (const json::Value& cluster : server.find("clusters")->asArray())
      for (const json::Value& base : cluster.find("bases")->asArray())
        out[base.find("name")->asString()] = *base.find("exception");
  return out;
}

TEST(SessionsInfoReplyKindsTest, EveryOtherReplyKindIsAnUnexpectedMessageOfItsClass) {
  const std::vector<fixtures::ReplyKind> kinds = fixtures::loadReplyKinds();
  std::vector<std::string> bases;
  for (const fixtures::ReplyKind& k : kinds) bases.push_back("kind" + std::to_string(k.code));
  RasAdminService service;
  service.addCluster(worldWith(bases));
  // The n-th base's session request is answered with the n-th reply kind and 1,024 zero bytes.
  for (size_t i = 0; i < kinds.size(); ++i)
    service.script(kSessionsRequest, static_cast<int>(i),
                   message(static_cast<uint8_t>(kinds[i].code), 1024));
  RasAdminStandIn ras(service);
  AgentOptions options;
  options.config = configFor(ras.port(), bases);
  AgentProcess agent(options);

  auto reply = agent.get("/sessionsinfo");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::map<std::string, json::Value> exceptions = exceptionsOf(reply->body);
  for (const fixtures::ReplyKind& k : kinds) {
    const std::string name = "kind" + std::to_string(k.code);
    const auto it = exceptions.find(name);
    if (k.code == 68) {
      // An empty session list: the base has nothing to show and is left out.
      EXPECT_EQ(it, exceptions.end()) << reply->body;
      continue;
    }
    ASSERT_NE(it, exceptions.end()) << name << " missing in " << reply->body;
    ASSERT_TRUE(it->second.isString()) << name;
    const std::regex expected(
        "onec\\.v8\\.ras\\.service\\.V8UnexpectedMessageException: "
        "onec\\.v8\\.ras\\.internal\\.admin\\.messages\\." +
        k.className + "@[0-9a-f]+");
    EXPECT_TRUE(std::regex_match(it->second.asString(), expected))
        << name << ": " << it->second.asString();
  }
  EXPECT_EQ(exceptions.size(), kinds.size() - 1);
}

struct GateCase {
  const char* name;
  RasAnswer answer;
  const char* version;
  const char* expected;  // a regular expression for the base's "exception"
};

TEST(SessionsInfoReplyKindsTest, TheNegotiatedVersionDecidesHowTheReplyIsRead) {
  const GateCase cases[] = {
      // A full information base: from version 9 a bool follows its 61 bytes.
      {"infobase 9.0", message(0x31, 61, {0x02}), "9.0",
       "onec\\.v8\\.ras\\.service\\.V8ServiceFormatException: "
       "onec\\.v8\\.swp\\.codec\\.ServiceWireCodecException: boolean expected"},
      {"infobase 8.0", message(0x31, 61, {0x02}), "8.0",
       "onec\\.v8\\.ras\\.service\\.V8UnexpectedMessageException: "
       "onec\\.v8\\.ras\\.internal\\.admin\\.messages\\.GetInfoBaseInfoResponse@[0-9a-f]+"},
      // A cluster: from version 8 a bool follows its 53 bytes.
      {"cluster 8.0", message(0x0E, 53, {0x02}), "8.0",
       "onec\\.v8\\.ras\\.service\\.V8ServiceFormatException: "
       "onec\\.v8\\.swp\\.codec\\.ServiceWireCodecException: boolean expected"},
      {"cluster 7.0", message(0x0E, 53, {0x02}), "7.0",
       "onec\\.v8\\.ras\\.service\\.V8UnexpectedMessageException: "
       "onec\\.v8\\.ras\\.internal\\.admin\\.messages\\.GetClusterInfoResponse@[0-9a-f]+"},
  };
  for (const GateCase& c : cases) {
    RasAdminService service;
    service.addCluster(worldWith({"base"}));
    RasVersionPolicy policy;
    policy.accepted = {c.version};
    service.setVersionPolicy(policy);
    service.script(kSessionsRequest, 0, c.answer);
    RasAdminStandIn ras(service);
    AgentOptions options;
    options.config = configFor(ras.port(), {"base"});
    AgentProcess agent(options);

    auto reply = agent.get("/sessionsinfo");
    ASSERT_TRUE(reply) << c.name;
    ASSERT_EQ(reply->status, 200) << c.name << ": " << reply->body;
    EXPECT_EQ(ras.openedVersions().back(), c.version) << c.name;
    const std::map<std::string, json::Value> exceptions = exceptionsOf(reply->body);
    ASSERT_TRUE(exceptions.count("base")) << c.name << ": " << reply->body;
    const json::Value& text = exceptions.at("base");
    ASSERT_TRUE(text.isString()) << c.name;
    EXPECT_TRUE(std::regex_match(text.asString(), std::regex(c.expected)))
        << c.name << ": " << text.asString();
  }
}

// Replies that carry passwords and access codes, sent where the sessions were asked for, at the
// finest log level: their texts appear in no reply, no standard stream and no log.
TEST(SessionsInfoReplyKindsTest, ReplySecretsShowNowhere) {
  std::vector<const fixtures::ReplyCase*> carriers;
  const std::vector<fixtures::ReplyCase> cases = fixtures::loadReplyCases();
  std::vector<std::string> secrets;
  for (const fixtures::ReplyCase& c : cases) {
    if (!c.decodes() || !c.covers(10) || c.secretTexts().empty()) continue;
    carriers.push_back(&c);
    for (const std::string& s : c.secretTexts()) secrets.push_back(s);
  }
  ASSERT_GE(carriers.size(), 2u);
  std::vector<std::string> bases;
  RasAdminService service;
  for (size_t i = 0; i < carriers.size(); ++i) {
    bases.push_back("carrier" + std::to_string(i));
    const fixtures::ReplyCase& c = *carriers[i];
    RasBytes bytes;
    for (char b : c.message(c.kinds.front())) bytes.u8(static_cast<uint8_t>(b));
    service.script(kSessionsRequest, static_cast<int>(i),
                   RasAnswer{RasAdminService::messagePayload(bytes)});
  }
  service.addCluster(worldWith(bases));
  RasAdminStandIn ras(service);
  AgentOptions options;
  options.config = configFor(ras.port(), bases);
  options.environment = {{"ZARVENT_V8_LOG_LEVEL", "FINE"}};
  AgentProcess agent(options);

  auto reply = agent.get("/sessionsinfo");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::map<std::string, json::Value> exceptions = exceptionsOf(reply->body);
  EXPECT_EQ(exceptions.size(), carriers.size()) << reply->body;
  agent.get("/shutdown");
  agent.waitForExit();
  EXPECT_NE(agent.err().find(" FINE "), std::string::npos) << "the fine level logs nothing";
  const std::string everything =
      reply->body + agent.out() + agent.err() + agent.processLog() + agent.accessLog();
  for (const std::string& secret : secrets)
    EXPECT_EQ(everything.find(secret), std::string::npos) << "a secret shows";
}

}  // namespace
}  // namespace zarvent::testing
