#include "agent/server/WatcherRegistry.h"

#include "agent/server/PredefinedFields.h"
#include "agent/server/Registrar.h"

namespace zarvent::agent::server {

using config::Configuration;
using config::ConfigurationException;
using config::ConfigurationManager;

WatcherRegistry::WatcherRegistry(std::filesystem::path configPath, std::string sincedbOption,
                                 FileWatcherFactory factory, SectionRegistry& sections)
    : configPath_(std::move(configPath)),
      sincedbOption_(std::move(sincedbOption)),
      factory_(std::move(factory)),
      sections_(sections) {}

void WatcherRegistry::closeAll(const Watchers& watchers) {
  for (const auto& [section, watcher] : watchers) {
    try {
      std::lock_guard<FileWatcher> hold(*watcher);
      watcher->close();
    } catch (...) {
    }
  }
}

void WatcherRegistry::validate(const Configuration& config) {
  size_t i = 0;
  for (const auto& entry : config.allFilesEntries()) {
    if (!entry->getSection())
      throw ConfigurationException("Files entry " + std::to_string(i) + " has no section");
    entry->getDeadTimeInSeconds();
    ++i;
  }
}

WatcherRegistry::Watchers WatcherRegistry::build(const Configuration& config) {
  Watchers fresh;
  try {
    for (const auto& entry : config.allFilesEntries()) {
      SectionPtr section = sections_.byName(entry->getSection());
      FileWatcherPtr watcher;
      for (const auto& [s, w] : fresh)
        if (*s == *section) watcher = w;
      if (!watcher) {
        watcher = factory_(section, Registrar::storeFileName(section->getName(), sincedbOption_));
        fresh.emplace_back(section, watcher);
      }
      if (!entry->getPaths()) continue;  // an entry without paths watches nothing
      int64_t deadTimeMillis = entry->getDeadTimeInSeconds() * 1000;
      for (const auto& path : *entry->getPaths()) {
        auto fields = std::make_shared<const PredefinedFields>(
            entry->getFields() ? *entry->getFields() : json::Object());
        watcher->addFilesToWatch(path, std::move(fields), deadTimeMillis, entry->getFilter(),
                                 entry->getEncoding());
      }
    }
    for (const auto& [section, watcher] : fresh) watcher->initialize();
  } catch (...) {
    closeAll(fresh);  // the build failure is the one to report
    throw;
  }
  return fresh;
}

void WatcherRegistry::replace(const Configuration& config, const std::function<void()>& commit,
                              std::shared_ptr<ConfigurationManager> manager) {
  std::lock_guard<std::mutex> registry(lock_);
  validate(config);
  // No request reads or saves positions with the old watchers while the new ones load the same
  // position-store files; each finishes its cycle first.
  std::vector<std::unique_lock<FileWatcher>> held;
  held.reserve(watchers_.size());
  for (const auto& [section, watcher] : watchers_) held.emplace_back(*watcher);

  Watchers fresh = build(config);
  try {
    if (commit) commit();
  } catch (...) {
    closeAll(fresh);
    throw;
  }
  for (const auto& [section, watcher] : watchers_) {
    try {
      watcher->close();
    } catch (...) {
      // A watcher that fails to close is dropped all the same.
    }
  }
  watchers_.swap(fresh);
  {
    std::lock_guard<std::mutex> current(managerLock_);
    manager_ = std::move(manager);
  }
  held.clear();  // the old watchers, now closed and out of the registry
}

void WatcherRegistry::initializeFileWatchers() {
  auto manager = std::make_shared<ConfigurationManager>(configPath_);
  manager->readConfiguration();
  auto config = manager->getConfig();
  replace(*config, nullptr, std::move(manager));
}

void WatcherRegistry::installConfiguration(const Configuration& received) {
  // What the watchers are built from is what the file will say when read back.
  const std::string text = ConfigurationManager::toText(received);
  std::shared_ptr<const Configuration> config =
      ConfigurationManager::parseConfiguration(text, json::ReadMode::CONFIG);
  auto manager = std::make_shared<ConfigurationManager>(configPath_);
  manager->setConfig(config);
  replace(
      *config, [&] { manager->writeConfiguration(); }, manager);
}

std::vector<FileWatcherPtr> WatcherRegistry::getWatchers(const SectionPtr& section) const {
  std::lock_guard<std::mutex> registry(lock_);
  std::vector<FileWatcherPtr> out;
  for (const auto& [s, w] : watchers_)
    if (!section || *s == *section) out.push_back(w);
  return out;
}

std::shared_ptr<ConfigurationManager> WatcherRegistry::getConfigManager() const {
  std::lock_guard<std::mutex> current(managerLock_);
  return manager_;
}

}  // namespace zarvent::agent::server
