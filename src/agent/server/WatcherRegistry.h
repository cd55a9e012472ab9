// The agent's watchers by section, and the load that (re)builds them from the configuration: at
// start-up, and when /config installs a new configuration. A load validates the whole new
// configuration and builds and initialises every new watcher before it replaces anything; a
// configuration that fails leaves the running watchers, the current configuration and its file
// untouched. The Server holds the registry; the factory, the section registry and whatever they
// reach must outlive it. Watchers handed out stay valid for the requests holding them after a
// reload has closed them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/FileWatcher.h"
#include "agent/server/Section.h"
#include "agent/server/config/ConfigurationManager.h"
#include "base/ThreadSafety.h"

namespace zarvent::agent::server {

// A load that could not take a running watcher within the reload wait: a request still holds
// it. Nothing has changed; what() names the section.
class WatcherBusyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WatcherRegistry {
 public:
  // How long a load waits for the running watchers that requests hold.
  static constexpr std::chrono::milliseconds RELOAD_WAIT{10'000};

  // Makes the watcher of a new section: with the signature-length limit and tail flag of the
  // command line, its section, and its position-store file (loading the saved states).
  using FileWatcherFactory =
      std::function<FileWatcherPtr(const SectionPtr& section, const std::string& sincedbPath)>;

  // `sincedbOption` is the value of the command-line option `sincedb`.
  WatcherRegistry(std::filesystem::path configPath, std::string sincedbOption,
                  FileWatcherFactory factory,
                  SectionRegistry& sections = SectionRegistry::global());
  WatcherRegistry(const WatcherRegistry&) = delete;
  WatcherRegistry& operator=(const WatcherRegistry&) = delete;

  // Reads the configuration file and rebuilds every watcher from it. Throws the read, validation
  // or watcher failure; then nothing has changed.
  void initializeFileWatchers();
  // Installs a received configuration: checks that its written form reads back, builds the
  // watchers from that, writes the file (atomically) and only then replaces the running ones.
  // Throws on any failure; then nothing has changed, the file included. Both loads wait at most
  // the reload wait for watchers that requests hold, then throw WatcherBusyError.
  void installConfiguration(const config::Configuration& config);
  void setReloadWait(std::chrono::milliseconds wait) { reloadWait_ = wait; }

  // All watchers (in the order their sections were first configured) when `section` is null,
  // else the one watcher of that section, or none. A new list; later reloads do not change it.
  std::vector<FileWatcherPtr> getWatchers(const SectionPtr& section) const;
  // The manager of the running configuration; nullptr before the first successful load.
  std::shared_ptr<config::ConfigurationManager> getConfigManager() const;

  // At the agent's stop: closes the running watchers that no request holds, so that they leave
  // nothing beside their stores; one still held is left as it is.
  void closeIdle() ZARVENT_NO_THREAD_SAFETY_ANALYSIS;

  // Checks what the load needs of a configuration beyond reading it: every files entry has a
  // section and a readable dead time. Throws ConfigurationException or NumberFormatException.
  static void validate(const config::Configuration& config);

 private:
  using Watchers = std::vector<std::pair<SectionPtr, FileWatcherPtr>>;

  Watchers build(const config::Configuration& config);
  // Closes watchers that are being dropped; one that fails to close is dropped all the same.
  static void closeAll(const Watchers& watchers);
  // The same for watchers whose locks holdAll() took, which the lock analysis cannot follow
  // through the list of holders.
  static void closeHeld(const Watchers& watchers) ZARVENT_NO_THREAD_SAFETY_ANALYSIS;
  // Takes every watcher's lock, all at once, within the reload wait; throws WatcherBusyError.
  std::vector<std::unique_lock<FileWatcher>> holdAll(const Watchers& watchers) const;
  // Builds the watchers of `config` and, once `commit` succeeded, swaps them in; holds every
  // running watcher's lock from before the build to the swap.
  void replace(const config::Configuration& config, const std::function<void()>& commit,
               std::shared_ptr<config::ConfigurationManager> manager);

  std::filesystem::path configPath_;
  std::string sincedbOption_;
  FileWatcherFactory factory_;
  SectionRegistry& sections_;

  std::chrono::milliseconds reloadWait_ = RELOAD_WAIT;
  // One load at a time; taken before every watcher's lock and before lock_.
  base::Mutex reloadLock_;
  mutable base::Mutex lock_;  // the list of watchers: held only to read or swap it
  Watchers watchers_ ZARVENT_GUARDED_BY(lock_);
  // Apart, so that handlers reading the configuration never wait for a reload.
  mutable base::Mutex managerLock_;
  std::shared_ptr<config::ConfigurationManager> manager_ ZARVENT_GUARDED_BY(managerLock_);
};

}  // namespace zarvent::agent::server
