// The administration client in this process against the stand-in: the facade over the real
// connector, version negotiation, and that a connector leaves no thread behind.
#include "v8/ras/admin/client/AgentAdminConnectorFactory.h"

#include <gtest/gtest.h>

#include <thread>

#include "enterprise/OneCRASAgent.h"
#include "standins/RasAdminStandIn.h"
#include "support/ThreadCount.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/internal/admin/RecordTables.h"

namespace zarvent::v8::ras::admin::client {
namespace {

using namespace std::chrono_literals;
using testing::RasAdminService;
using testing::RasAdminStandIn;

using zarvent::testing::threadCount;

// Threads end a moment after the calls that end them return.
bool threadsBackTo(size_t count) {
  // Polling ends as soon as the count is low enough and after 10 s at the latest, so a thread that
  // stays alive gives a failed expectation and not a hang.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (threadCount() > count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  // Counted again because the loop may also have ended on the deadline.
  return threadCount() <= count;
}

// One cluster with one administrator and one infobase holding one session. The names "Main" and
// "base" that the test looks up are not set here, so they come from the defaults of the specs.
testing::RasClusterWorld world() {
  testing::RasClusterWorld c;
  c.credentials = {{"adm", "pw"}};
  testing::RasBaseWorld base;
  base.sessions = {testing::SessionSpec{}};
  c.bases = {base};
  return c;
}

TEST(AgentAdminConnectorTest, TheFacadeListsSessionsOverTheRealConnector) {
  RasAdminService service;
  service.addCluster(world());
  testing::RasVersionPolicy policy;
  policy.accepted = {"8.0"};
  policy.refusalMessage = std::string("bad version, supported=9.0, 8.0]");
  service.setVersionPolicy(policy);
  RasAdminStandIn ras(service);
  size_t before = threadCount();
  {
    // The inner scope destroys the agent and every handle taken from it before the threads are
    // counted again.
    enterprise::OneCRASAgent agent(std::make_shared<AgentAdminConnectorFactory>());
    agent.connect("127.0.0.1", ras.port(), 1000);
    // Versions are offered from the newest down: the policy refuses 10.0 and 9.0 and takes 8.0, so
    // three opens are recorded.
    EXPECT_EQ(ras.openedVersions(), (std::vector<std::string>{"10.0", "9.0", "8.0"}));
    auto cluster = agent.getCluster("Main");
    ASSERT_TRUE(cluster);
    // These must match the credentials in world() and be set before authenticate().
    cluster->setAdministrators({enterprise::OneCCredentials("adm", "pw")});
    cluster->authenticate();
    auto base = cluster->getInfoBase("base");
    ASSERT_TRUE(base);
    auto sessions = cluster->getInfoBaseSessions(*base);
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(internal::admin::SessionInfo::getDbProcInfo((*sessions)[0]), "57");
    // Version 8: no client address on the wire.
    EXPECT_EQ(internal::admin::SessionInfo::getUserName((*sessions)[0]), "Иванов");
    agent.disconnect();
    // A handle kept after the disconnect fails as a call on a stopped connection.
    try {
      cluster->getInfoBase("base");
      ADD_FAILURE() << "answered";
    } catch (const AgentAdminException& e) {
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the text is left open.
      EXPECT_EQ(std::string(e.what()).rfind("onec.v8.ras.admin.AgentAdminException: "
                                            "onec.v8.ras.service.V8ServiceException: ",
                                            0),
                0u)
          << e.what();
    }
  }
  EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " > " << before;
}

TEST(AgentAdminConnectorTest, AFailedConnectLeavesNoThread) {
  RasAdminService service;
  RasAdminStandIn ras(service);
  ras.setHandshake(RasAdminStandIn::Handshake::Close);
  size_t before = threadCount();
  // Each round has an agent of its own, and a thread left by any of the five failed connects keeps
  // the count above the baseline.
  for (int i = 0; i < 5; ++i) {
    enterprise::OneCRASAgent agent(std::make_shared<AgentAdminConnectorFactory>());
    try {
      agent.connect("127.0.0.1", ras.port(), 1000);
      ADD_FAILURE() << "connected";
    } catch (const AgentAdminConnectionException& e) {
      EXPECT_EQ(std::string(e.what()),
                "onec.v8.ras.admin.AgentAdminConnectionException: "
                "onec.v8.ras.client.V8ConnectionException");
    }
    // The agent outlives its failed connect and must not report itself as connected.
    EXPECT_FALSE(agent.isConnected());
  }
  EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " > " << before;
}

}  // namespace
}  // namespace zarvent::v8::ras::admin::client
