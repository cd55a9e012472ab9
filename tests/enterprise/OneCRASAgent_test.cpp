/*
 * Drives OneCRASAgent against in-memory fakes and checks its connection state, its lookups and its
 * authentication order, then checks the JSON of the info records. The agent asks the fake factory
 * for a connector, the connector hands out the factory's shared connection, and the tests read
 * back what these objects recorded. Cluster, infobase and session lists are not built by hand:
 * fixture bytes are decoded by the message format first, so the agent sees records of the decoded
 * form.
 */
#include "enterprise/OneCRASAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "agent/server/config/OneCServerConfig.h"
#include "enterprise/OneCSessionsInfo.h"
#include "json/Writer.h"
#include "v8/core/CoreExceptions.h"
#include "v8/ras/RasFixtures.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::enterprise {
namespace {

using v8::ras::admin::AgentAdminAuthenticationException;
using v8::ras::internal::admin::RecordList;

// Parses the bytes as a reply in protocol version 10, so fixtures that take a version must be
// encoded with 10 as well.
RecordList decodeList(const testing::RasBytes& bytes) {
  v8::ras::internal::admin::messages::ServiceMessageFormat format(
      std::make_shared<v8::swp::codec::BinaryCodecV1_0>(),
      v8::ras::internal::admin::AgentAdminThrowableResolver::shared(), 10);
  v8::core::ChannelBuffer buffer = bytes.buffer();
  auto reply = std::dynamic_pointer_cast<const v8::ras::internal::admin::messages::ReplyMessage>(
      format.parseMessage(buffer));
  return reply->getResult();
}

// A connection that answers from lists and records what it was asked.
class FakeConnection : public IAgentAdminConnection {
 public:
  RecordList clusters, bases, sessions;
  // Login and password of each attempt in call order, refused ones included; a null text is stored
  // as "<null>" to tell it from an empty one.
  std::vector<std::pair<std::string, std::string>> authentications;
  std::set<std::string> accepted;  // logins that pass
  int clusterCalls = 0;

  RecordList getClusters() override {
    ++clusterCalls;
    return clusters;
  }
  void authenticate(const v8::core::UUID&, const std::optional<std::string>& user,
                    const std::optional<std::string>& password) override {
    // Recorded before the check, because the throw below would otherwise lose the refused attempts
    // that the order tests compare.
    authentications.emplace_back(user.value_or("<null>"), password.value_or("<null>"));
    // Only the login decides; the password is recorded but not checked. With an empty set even the
    // empty login is refused.
    if (!accepted.count(user.value_or(""))) {
      throw AgentAdminAuthenticationException(std::string("refused ") + user.value_or(""));
    }
  }
  RecordList getInfoBasesShort(const v8::core::UUID&) override { return bases; }
  RecordList getInfoBaseSessions(const v8::core::UUID&, const v8::core::UUID&) override {
    return sessions;
  }
};

class FakeConnector : public IAgentAdminConnector {
 public:
  std::shared_ptr<FakeConnection> connection;
  bool fail = false;
  int shutdowns = 0;
  std::shared_ptr<IAgentAdminConnection> connect(const std::string&, int32_t) override {
    if (fail) throw v8::ras::admin::AgentAdminConnectionException(std::string("refused"));
    return connection;
  }
  void shutdown() override { ++shutdowns; }
};

class FakeFactory : public IAgentAdminConnectorFactory {
 public:
  std::vector<std::shared_ptr<FakeConnector>> made;
  // Shared by all connectors this factory makes, so a test can fill the lists before connecting
  // and change the accepted logins afterwards.
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  bool fail = false;
  std::shared_ptr<IAgentAdminConnector> createConnector(int64_t) override {
    auto c = std::make_shared<FakeConnector>();
    c->connection = connection;
    // Copied when the connector is made, so a test must set the factory's flag before it calls
    // connect.
    c->fail = fail;
    made.push_back(c);
    return c;
  }
};

// Returns what() of the exception thrown by f, or an empty text when nothing is thrown, so a call
// that unexpectedly succeeds fails the comparison with the expected message.
std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(OneCRASAgentTest, StateErrors) {
  auto factory = std::make_shared<FakeFactory>();
  OneCRASAgent agent(factory);
  EXPECT_EQ(failureText([&] { agent.disconnect(); }),
            "onec.v8.core.IllegalStateException: The connection is not established.");
  EXPECT_EQ(failureText([&] { agent.getCluster("x"); }),
            "onec.v8.core.IllegalStateException: The connection is not established.");
  agent.connect("ras", 1545, 1000);
  EXPECT_TRUE(agent.isConnected());
  EXPECT_EQ(failureText([&] { agent.connect("ras", 1545, 1000); }),
            "onec.v8.core.IllegalStateException: The connection is already established.");
  // The refused second connect must leave the first connection in place.
  EXPECT_TRUE(agent.isConnected());
  agent.disconnect();
  EXPECT_FALSE(agent.isConnected());
  // The factory keeps each connector alive in made, so its shutdown count can still be read after
  // the agent has disconnected.
  EXPECT_EQ(factory->made[0]->shutdowns, 1);
  agent.connect("ras", 1545, 1000);  // again, with a new connector
  EXPECT_EQ(factory->made.size(), 2u);
  agent.disconnect();
}

TEST(OneCRASAgentTest, AFailedConnectShutsItsConnectorDown) {
  auto factory = std::make_shared<FakeFactory>();
  factory->fail = true;
  OneCRASAgent agent(factory);
  EXPECT_EQ(failureText([&] { agent.connect("ras", 1545, 1000); }),
            "onec.v8.ras.admin.AgentAdminConnectionException: refused");
  EXPECT_FALSE(agent.isConnected());
  // No connection came about, so disconnect cannot release the connector later; the failed connect
  // has to shut it down itself.
  EXPECT_EQ(factory->made[0]->shutdowns, 1);
}

TEST(OneCRASAgentTest, LooksUpByExactNameAndTriesCredentialsInOrder) {
  auto factory = std::make_shared<FakeFactory>();
  testing::ClusterSpec main, other, twin;
  other.name = "main";
  // twin keeps the same default name as main and differs only in its id, so the UUID check below
  // shows that the first match in list order wins.
  twin.clusterId = {7, 7};
  factory->connection->clusters = decodeList(testing::clustersReply({other, main, twin}, 10));
  testing::InfoBaseShortSpec base;
  base.descr = "base";  // the description never matches
  base.name = "Base";
  factory->connection->bases = decodeList(testing::infoBasesShortReply({base}));
  factory->connection->sessions = decodeList(testing::sessionsReply({}, 10));
  OneCRASAgent agent(factory);
  agent.connect("ras", 1545, 1000);
  auto cluster = agent.getCluster("Main");
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->getUuid().toString(), "00112233-4455-66aa-8899-aabbccddeeff");
  EXPECT_FALSE(agent.getCluster("MAIN"));
  // A null name matches no cluster and gives an empty result, not an exception.
  EXPECT_FALSE(agent.getCluster(std::nullopt));

  // The default credential alone: one authentication with empty texts, refused here.
  EXPECT_EQ(failureText([&] { cluster->authenticate(); }),
            "onec.v8.ras.admin.AgentAdminAuthenticationException: refused ");
  EXPECT_EQ(factory->connection->authentications,
            (std::vector<std::pair<std::string, std::string>>{{"", ""}}));
  // Cleared so that the next comparison sees only the attempts of one authenticate call.
  factory->connection->authentications.clear();
  cluster->setAdministrators(
      {OneCCredentials("bad", "1"), OneCCredentials("good", "2"), OneCCredentials("never", "3")});
  factory->connection->accepted = {"good"};
  cluster->authenticate();
  // "bad" is refused, "good" passes, and the loop stops there: the third credential is not sent.
  EXPECT_EQ(factory->connection->authentications,
            (std::vector<std::pair<std::string, std::string>>{{"bad", "1"}, {"good", "2"}}));
  factory->connection->accepted = {};
  // When every credential is refused, the failure of the last one reaches the caller, hence
  // "never" and not "bad".
  EXPECT_EQ(failureText([&] { cluster->authenticate(); }),
            "onec.v8.ras.admin.AgentAdminAuthenticationException: refused never");
  factory->connection->authentications.clear();
  // An explicitly empty list means no authentication at all and no failure, unlike the untouched
  // default, which sends one pair of empty texts.
  cluster->setAdministrators({});
  cluster->authenticate();
  EXPECT_TRUE(factory->connection->authentications.empty());

  EXPECT_FALSE(cluster->getInfoBase("base"));
  auto found = cluster->getInfoBase("Base");
  ASSERT_TRUE(found);
  // An infobase without sessions gives a present but empty list.
  EXPECT_TRUE(cluster->getInfoBaseSessions(*found)->empty());
  agent.disconnect();
}

TEST(OneCSessionsInfoTest, RecordsWriteEveryMemberInOrder) {
  agent::server::config::OneCServerConfig server;
  server.setAddress("srv");
  server.setPort(1540);
  server.setRasAddress("ras");
  server.setRasPort(1545);
  OneCServerInfo info(server);
  // The text is compared whole, so member order and the null written for clusters that were not
  // set are both part of the check.
  EXPECT_EQ(json::toCompact(json::Value(info.toJson())),
            R"({"address":"srv","port":1540,"clusters":null,"ras address":"ras","ras port":1545})");

  agent::server::config::OneCInfoBaseConfig baseConfig;
  baseConfig.setName("b");
  OneCInfoBaseInfo base(baseConfig);
  // An empty list is written as [], while sessions that were not set are written as null, as in
  // the last check of this test.
  base.setSessions(std::vector<json::Object>{});
  EXPECT_EQ(json::toCompact(json::Value(base.toJson())),
            R"({"name":"b","sessions":[],"exception":null})");
  OneCInfoBaseInfo failed(baseConfig);
  failed.setException(std::make_exception_ptr(
      v8::core::IllegalStateException(std::string("The connection is not established."))));
  // Only the message is stored here, without the class name that what() puts before it in the
  // agent tests.
  EXPECT_EQ(failed.getException(), "The connection is not established.");
  // A null exception does not clear the text set earlier.
  failed.setException(nullptr);
  EXPECT_EQ(failed.getException(), "The connection is not established.");
  // With an empty message the class name stands in, so the record still shows that something
  // failed.
  failed.setException(std::make_exception_ptr(v8::ras::admin::AgentAdminException(std::string())));
  EXPECT_EQ(failed.getException(), "onec.v8.ras.admin.AgentAdminException");
  EXPECT_EQ(json::toCompact(json::Value(failed.toJson())),
            R"({"name":"b","sessions":null,"exception":"onec.v8.ras.admin.AgentAdminException"})");
}

}  // namespace
}  // namespace zarvent::enterprise
