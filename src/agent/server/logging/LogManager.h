// Owns the agent's logging tree: named loggers ("com.zarvent.agent.server.FileWatcher") under one
// root, each with an optional level of its own (else its nearest ancestor's), its appenders and
// an additivity switch that cuts it off from its parents' appenders. Hands out Logger handles;
// it must outlive every handle it made and every appender attached to it is kept alive by it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/logging/Appender.h"
#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server::logging {

class LogManager {
 public:
  // The name of the root logger.
  static constexpr std::string_view kRoot = "";

  // The root starts at `rootLevel` with no appenders.
  explicit LogManager(Level rootLevel = Level::INFO);
  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // The handle of the logger `name` (kRoot for the root), made with its ancestors on first use.
  Logger getLogger(std::string_view name);

  // Configuration; may run while other threads log.
  void setLevel(std::string_view name, std::optional<Level> level);
  void setAdditivity(std::string_view name, bool additive);
  // Attaches `appender` unless it is already attached to that logger.
  void addAppender(std::string_view name, std::shared_ptr<Appender> appender);
  std::vector<std::shared_ptr<Appender>> appenders(std::string_view name);
  // The level the logger acts on: its own, else its nearest ancestor's.
  Level effectiveLevel(std::string_view name);

 private:
  class Node;
  Node& node(std::string_view name);  // needs mutex_ held exclusively

  // Guards the tree's shape and every node's level, additivity and appenders.
  std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>, std::less<>> nodes_;
  std::shared_ptr<Node> root_;
};

}  // namespace zarvent::agent::server::logging
