#include "agent/server/logging/LogManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace zarvent::agent::server::logging {
namespace {

// Keeps "<category> <level> <message>" of every entry it receives.
class MemoryAppender : public Appender {
 public:
  void append(const LogEvent& e) override {
    std::lock_guard lock(mutex_);
    lines.push_back(std::string(e.loggerName) + " " + std::string(levelName(e.level)) + " " +
                    std::string(e.message));
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

constexpr const char* kWatcher = "com.zarvent.agent.server.FileWatcher";
constexpr const char* kAccess = "com.zarvent.agent.server.handler.DefaultResponder";
constexpr const char* kServer = "com.zarvent.agent.server.Server";

TEST(LogManagerTest, DefaultHandleLogsNothing) {
  Logger none;
  EXPECT_FALSE(none.isEnabled(Level::ERROR));
  none.error("dropped");  // must not crash
}

TEST(LogManagerTest, LoggersInheritTheNearestLevelAndReachTheRootsAppenders) {
  LogManager manager(Level::INFO);
  auto root = std::make_shared<MemoryAppender>();
  manager.addAppender(LogManager::kRoot, root);
  manager.addAppender(LogManager::kRoot, root);  // attached once only

  Logger server = manager.getLogger(kServer);
  server.debug("hidden");
  server.info("shown");
  server.error("also shown");
  EXPECT_FALSE(server.isDebugEnabled());

  manager.setLevel("com.zarvent.agent", Level::TRACE);
  EXPECT_TRUE(server.isTraceEnabled());  // handles see later changes
  server.trace("now shown");
  manager.setLevel(kServer, Level::ERROR);
  server.info("hidden again");

  EXPECT_EQ(root->lines, (std::vector<std::string>{kServer + std::string(" INFO shown"),
                                                   kServer + std::string(" ERROR also shown"),
                                                   kServer + std::string(" TRACE now shown")}));
  EXPECT_EQ(manager.effectiveLevel("com.zarvent.agent.server.Other"), Level::TRACE);
}

// The agent's three loggers as its log set-up arranges them, under each root level.
TEST(LogManagerTest, CutOffLoggersWriteOnlyToTheirOwnAppenders) {
  struct Case {
    Level rootLevel;
    bool debugWatcher;
    std::vector<std::string> process;
    std::vector<std::string> access;
  };
  std::vector<Case> cases = {
      {Level::INFO,
       false,
       {"Server INFO i", "Server ERROR e", "FileWatcher INFO wi"},
       {"DefaultResponder INFO a"}},
      {Level::ERROR,
       true,
       {"Server ERROR e", "FileWatcher DEBUG wd", "FileWatcher INFO wi"},
       {"DefaultResponder INFO a"}},
      {Level::TRACE,
       true,
       {"Server TRACE t", "Server DEBUG d", "Server INFO i", "Server ERROR e",
        "FileWatcher DEBUG wd", "FileWatcher INFO wi"},
       {"DefaultResponder INFO a"}},
  };
  for (const auto& c : cases) {
    LogManager manager(c.rootLevel);
    auto process = std::make_shared<MemoryAppender>();
    auto access = std::make_shared<MemoryAppender>();
    manager.addAppender(LogManager::kRoot, process);
    if (c.debugWatcher) {
      manager.addAppender(kWatcher, process);
      manager.setLevel(kWatcher, Level::DEBUG);
      manager.setAdditivity(kWatcher, false);
    }
    manager.addAppender(kAccess, access);
    manager.setLevel(kAccess, Level::INFO);
    manager.setAdditivity(kAccess, false);

    Logger server = manager.getLogger(kServer);
    server.trace("t");
    server.debug("d");
    server.info("i");
    server.error("e");
    Logger watcher = manager.getLogger(kWatcher);
    watcher.trace("wt");
    watcher.debug("wd");
    watcher.info("wi");
    Logger responder = manager.getLogger(kAccess);
    responder.debug("ad");
    responder.info("a");

    auto shortNames = [](std::vector<std::string> lines) {
      for (auto& l : lines) l = l.substr(l.rfind('.', l.find(' ')) + 1);
      return lines;
    };
    EXPECT_EQ(shortNames(process->lines), c.process) << levelName(c.rootLevel);
    EXPECT_EQ(shortNames(access->lines), c.access) << levelName(c.rootLevel);
  }
}

}  // namespace
}  // namespace zarvent::agent::server::logging
