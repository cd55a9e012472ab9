#include "agent/server/WatcherRegistry.h"

#include "agent/server/PredefinedFields.h"
#include "agent/server/Registrar.h"

#include <chrono>
#include <thread>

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
      base::Hold hold(*watcher);
      watcher->close();
    } catch (...) {
    }
  }
}

void WatcherRegistry::closeHeld(const Watchers& watchers) {
  for (const auto& [section, watcher] : watchers) {
    try {
      watcher->close();
    } catch (...) {
      // A watcher that fails to close is dropped all the same.
    }
  }
}

void WatcherRegistry::closeIdle() {
  for (const auto& watcher : getWatchers(nullptr)) {
    std::unique_lock<FileWatcher> hold(*watcher, std::try_to_lock);
    if (!hold.owns_lock()) continue;
    try {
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
      base::Hold hold(*watcher);         // not shared yet: never waits
      int64_t deadTimeMillis = entry->getDeadTimeInSeconds() * 1000;
      for (const auto& path : *entry->getPaths()) {
        auto fields = std::make_shared<const PredefinedFields>(
            entry->getFields() ? *entry->getFields() : json::Object());
        watcher->addFilesToWatch(path, std::move(fields), deadTimeMillis, entry->getFilter(),
                                 entry->getEncoding());
      }
    }
    for (const auto& [section, watcher] : fresh) {
      base::Hold hold(*watcher);
      watcher->initialize();
    }
  } catch (...) {
    closeAll(fresh);  // the build failure is the one to report
    throw;
  }
  return fresh;
}

std::vector<std::unique_lock<FileWatcher>> WatcherRegistry::holdAll(
    const Watchers& watchers) const {
  // All or none at a time: a watcher that a request holds makes this let go of the others, so
  // every other section goes on serving while the load waits.
  const auto deadline = std::chrono::steady_clock::now() + reloadWait_;
  for (;;) {
    std::vector<std::unique_lock<FileWatcher>> held;
    held.reserve(watchers.size());
    const Section* busy = nullptr;
    for (const auto& [section, watcher] : watchers) {
      std::unique_lock<FileWatcher> hold(*watcher, std::try_to_lock);
      if (!hold.owns_lock()) {
        busy = section.get();
        break;
      }
      held.push_back(std::move(hold));
    }
    if (busy == nullptr) return held;
    held.clear();
    if (std::chrono::steady_clock::now() >= deadline) {
      throw WatcherBusyError("The watcher of section \"" + busy->getName() +
                             "\" is still busy with a request; the running configuration is kept");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WatcherRegistry::replace(const Configuration& config, const std::function<void()>& commit,
                              std::shared_ptr<ConfigurationManager> manager) {
  base::Hold reload(reloadLock_);
  validate(config);
  // Only loads change the list, and they run one at a time: this copy stays the running one.
  Watchers old;
  {
    base::Hold registry(lock_);
    old = watchers_;
  }
  // No request reads or saves positions with the old watchers while the new ones load the same
  // position-store files; each finishes its cycle first, within the reload wait.
  std::vector<std::unique_lock<FileWatcher>> held = holdAll(old);

  Watchers fresh = build(config);
  try {
    if (commit) commit();
  } catch (...) {
    closeAll(fresh);
    throw;
  }
  closeHeld(old);
  {
    base::Hold registry(lock_);
    watchers_.swap(fresh);
  }
  {
    base::Hold current(managerLock_);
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
  base::Hold registry(lock_);
  std::vector<FileWatcherPtr> out;
  for (const auto& [s, w] : watchers_)
    if (!section || *s == *section) out.push_back(w);
  return out;
}

std::shared_ptr<ConfigurationManager> WatcherRegistry::getConfigManager() const {
  base::Hold current(managerLock_);
  return manager_;
}

}  // namespace zarvent::agent::server
