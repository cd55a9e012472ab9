/*
 * Keeps the loggers in a map by full dotted name, each node pointing up to its parent. Levels and
 * appenders are looked up along those pointers at the time of the call, so a configuration change
 * also reaches handles given out earlier. Logging takes the one mutex shared; configuration takes
 * it exclusively, as node() may add to the tree.
 */
#include "agent/server/logging/LogManager.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace zarvent::agent::server::logging {

class LogManager::Node final : public LoggerNode {
 public:
  Node(std::shared_mutex& mutex, std::string name, Node* parent)
      : mutex_(mutex), name_(std::move(name)), parent_(parent) {}

  bool isEnabled(Level level) const override {
    std::shared_lock lock(mutex_);
    // With an effective level of WARN (3), ERROR (4) passes and INFO (2) does not. OFF (5) would
    // pass every threshold, so it is refused as an entry's level.
    return level != Level::OFF && level >= effectiveLevelLocked();
  }

  void write(Level level, std::string_view message) const override {
    LogEvent event{std::chrono::system_clock::now(), level, name_, message};
    // Held during the appends, so append() must not log or configure through this manager. Other
    // threads may hold it too, so an appender has to serialise its own writes.
    std::shared_lock lock(mutex_);
    for (const Node* n = this; n != nullptr; n = n->parent_) {
      for (const auto& appender : n->appenders_) appender->append(event);
      if (!n->additive_) break;
    }
  }

  Level effectiveLevelLocked() const {
    for (const Node* n = this; n != nullptr; n = n->parent_) {
      if (n->level_) return *n->level_;
    }
    // Reached when not even the root has a level, as after setLevel(kRoot, std::nullopt); nothing
    // is then logged.
    return Level::OFF;
  }

  std::shared_mutex& mutex_;
  const std::string name_;
  Node* const parent_;
  std::optional<Level> level_;
  bool additive_ = true;
  std::vector<std::shared_ptr<Appender>> appenders_;
};

LogManager::LogManager(Level rootLevel) {
  root_ = std::make_shared<Node>(mutex_, std::string(kRoot), nullptr);
  root_->level_ = rootLevel;
}

LogManager::~LogManager() = default;

LogManager::Node& LogManager::node(std::string_view name) {
  if (name.empty()) return *root_;
  if (auto it = nodes_.find(name); it != nodes_.end()) return *it->second;
  Node* parent = root_.get();
  size_t dot = name.rfind('.');
  // Makes missing ancestors first: "a.b.c" asks for "a.b", which asks for "a", whose parent is the
  // root.
  if (dot != std::string_view::npos) parent = &node(name.substr(0, dot));
  auto made = std::make_shared<Node>(mutex_, std::string(name), parent);
  Node& result = *made;
  nodes_.emplace(std::string(name), std::move(made));
  return result;
}

Logger LogManager::getLogger(std::string_view name) {
  {
    std::shared_lock lock(mutex_);
    if (name.empty()) return Logger(root_);
    if (auto it = nodes_.find(name); it != nodes_.end()) return Logger(it->second);
  }
  std::unique_lock lock(mutex_);
  // Another thread may have made the logger between the two locks; node() looks again and then
  // adds nothing.
  node(name);
  return Logger(nodes_.find(name)->second);
}

void LogManager::setLevel(std::string_view name, std::optional<Level> level) {
  std::unique_lock lock(mutex_);
  node(name).level_ = level;
}

void LogManager::setAdditivity(std::string_view name, bool additive) {
  std::unique_lock lock(mutex_);
  node(name).additive_ = additive;
}

void LogManager::addAppender(std::string_view name, std::shared_ptr<Appender> appender) {
  std::unique_lock lock(mutex_);
  auto& list = node(name).appenders_;
  if (std::find(list.begin(), list.end(), appender) == list.end()) list.push_back(appender);
}

std::vector<std::shared_ptr<Appender>> LogManager::appenders(std::string_view name) {
  std::unique_lock lock(mutex_);
  return node(name).appenders_;
}

Level LogManager::effectiveLevel(std::string_view name) {
  std::unique_lock lock(mutex_);
  return node(name).effectiveLevelLocked();
}

}  // namespace zarvent::agent::server::logging
