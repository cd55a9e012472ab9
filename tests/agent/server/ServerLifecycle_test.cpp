// The Server object in-process: log set-up and the stop sequence, with the process exit caught.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "agent/server/Server.h"
#include "agent/server/handler/DefaultResponder.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace zarvent::agent::server {
namespace {

using zarvent::testing::readFile;
using zarvent::testing::TempDir;

// Runs the test in a fresh working directory, as the agent's relative log paths need.
class ServerLifecycleTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is kept for TearDown. The
  // empty object is enough of a configuration for these tests, which name the file with -config.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    dir_.write("agent.json", "{}");
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time dir_ goes.
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::string processLog() const { return readFile(dir_ / "logs/process/process.log"); }
  static std::string withoutStamps(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    // A stamp such as "2024-03-05 14:07:09,042 " is 24 characters long with its space. A shorter
    // line makes substr throw, which fails the test.
    for (std::string line; std::getline(in, line);) out += line.substr(24) + "\n";
    return out;
  }

  TempDir dir_;
  std::filesystem::path previous_;
  std::ostringstream out_, err_;
};

TEST_F(ServerLifecycleTest, StopWithoutARunningHttpServerOnlyLogsStopped) {
  Server server(out_, err_);
  server.parseOptions({"-config", "agent.json"});
  server.setupLogging();
  int exits = 0;
  // The hook counts calls in place of ending the process, which would take the test run with it.
  server.setProcessExit([&](int) { ++exits; });
  server.stopServer();
  EXPECT_EQ(withoutStamps(processLog()), "INFO Server - server stopped\n");
  EXPECT_EQ(exits, 0);
  // The access log file is created by the log set-up, before there is a request to record.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "logs/access/access.log"));
}

TEST_F(ServerLifecycleTest, StopSequenceEndsWithExitCodeZero) {
  Server server(out_, err_);
  // Port 0: the system's choice, which no other process can hold.
  server.parseOptions({"-config", "agent.json", "-port", "0"});
  server.setupLogging();
  server.initializeFileWatchers();
  server.startServer();
  std::vector<int> exits;
  server.setProcessExit([&](int code) { exits.push_back(code); });
  // Hands the executor a task first, so the stop has to shut down one that has been in use.
  server.getExecutor().execute([] {});
  server.stopServer();
  // The codes are collected in a list, so a repeated exit would show as well as a wrong code.
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(server.getExecutor().isShutdown());
  EXPECT_EQ(withoutStamps(processLog()),
            "INFO Server - server start\nINFO Server - server started\nINFO Server - server "
            "stop\nINFO Server - server stopped\nINFO Server - exit code == 0\n");
  server.stopServer();  // a second stop finds nothing running
  EXPECT_EQ(exits.size(), 1u);
}

TEST_F(ServerLifecycleTest, DebugWatcherKeepsTheWatchersAtDebugWhateverTheLevel) {
  // The watcher's lines are the same in both cases: -quiet does not silence its debug and info,
  // and -trace does not let its trace through. The other logger follows the level option, with
  // errors alone under -quiet.
  struct Case {
    std::string level;
    std::string expected;
  } cases[] = {
      {"-quiet",
       "DEBUG FileWatcher - watcher debug\nINFO FileWatcher - watcher info\nERROR Section - other "
       "error\n"},
      {"-trace",
       "DEBUG FileWatcher - watcher debug\nINFO FileWatcher - watcher info\nTRACE Section - other "
       "trace\nINFO Section - other info\nERROR Section - other error\n"},
  };
  for (const auto& c : cases) {
    // The log is compared as a whole, so lines of the previous case must go. Its Server was
    // destroyed at the end of the loop body, before this removal.
    std::filesystem::remove_all(dir_ / "logs");
    Server server(out_, err_);
    server.parseOptions({"-config", "agent.json", c.level, "-debugwatcher"});
    server.setupLogging();
    logging::Logger watcher = server.logger(Server::kFileWatcherLoggerName);
    watcher.trace("watcher trace");
    watcher.debug("watcher debug");
    watcher.info("watcher info");
    logging::Logger other = server.logger("com.zarvent.agent.server.Section");
    other.trace("other trace");
    other.info("other info");
    other.error("other error");
    // The access logger ignores the level options: its info line passes under -quiet, and it goes
    // to its own file, not to the process log.
    server.logger(handler::DefaultResponder::kAccessLoggerName).info("GET /ping");
    EXPECT_EQ(withoutStamps(processLog()), c.expected) << c.level;
    EXPECT_EQ(withoutStamps(readFile(dir_ / "logs/access/access.log")),
              "INFO DefaultResponder - GET /ping\n");
  }
}

TEST_F(ServerLifecycleTest, InvalidLogFileSizeFallsBackAndIsReported) {
  Server server(out_, err_);
  server.parseOptions({"-config", "agent.json", "-logfilesize", "10M"});
  server.setupLogging();
  // The set-up goes on without throwing, and the message repeats the rejected text so that the
  // user can find the option.
  EXPECT_NE(err_.str().find("10M"), std::string::npos);
}

}  // namespace
}  // namespace zarvent::agent::server
