#include "support/AgentProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zarvent::testing {
namespace {

// The effective user id of a running process, from its status file.
std::string effectiveUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::string real, effective;
      fields >> real >> effective;
      return effective;
    }
  }
  return "";
}

TEST(AgentProcessTest, UnprivilegedAgentRunsAsAnotherUserAndOwnsItsWorkingDirectory) {
  AgentOptions options;
  options.unprivileged = true;
  options.files["data/a.txt"] = "x";
  AgentProcess agent(options);
  EXPECT_EQ(effectiveUid(agent.pid()), std::to_string(agent.agentUid()));
  if (::geteuid() == 0) {
    EXPECT_NE(agent.agentUid(), 0u);
  }
  auto reply = agent.get("/ping");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(agent.accessLog().find("GET /ping"), std::string::npos);  // it could write its logs
  agent.get("/shutdown");
  ASSERT_EQ(agent.waitForExit(), 0);
  agent.restart();  // a restart keeps the user
  EXPECT_EQ(effectiveUid(agent.pid()), std::to_string(agent.agentUid()));
}

}  // namespace
}  // namespace zarvent::testing
