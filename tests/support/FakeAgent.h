// A stand-in for the running agent that route handlers can be driven against in process: each
// test sets what the gate, the watchers and the configuration give, and reads back what the
// handler asked of it. What a test did not set fails as a logic error.
#pragma once

#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/server/ProbeFiles.h"
#include "agent/server/handler/Agent.h"
#include "agent/server/handler/Http.h"

namespace zarvent::agent::server::handler {

class FakeAgent : public Agent {
 public:
  // What the gate does: pause() and resume() are asked for their answer (or throw).
  std::function<bool()> pause = [] { return true; };
  std::function<void()> resume = [] {};
  bool paused = false;  // waitForUnpause() throws ClientLeft while set
  std::vector<FileWatcherPtr> watchers;

  // What the handler asked for.
  int pauses = 0;
  int resumes = 0;
  int gateWaits = 0;
  mutable std::vector<std::optional<std::string>> watcherSections;  // nullopt: all sections

  void waitForUnpause(const HttpRequest&) override {
    ++gateWaits;
    if (paused) throw ClientLeft();
  }
  bool pauseServer(const std::function<bool()>&) override {
    ++pauses;
    return pause();
  }
  void continueServer() override {
    ++resumes;
    resume();
  }
  std::vector<FileWatcherPtr> getWatchers(const SectionPtr& section) const override {
    watcherSections.push_back(section ? std::optional(section->getName()) : std::nullopt);
    return watchers;
  }
  std::recursive_mutex& getLock() override { return lock_; }
  std::recursive_mutex& getObjectLock() override { return objectLock_; }
  std::shared_ptr<config::ConfigurationManager> getConfigManager() const override {
    return nullptr;
  }
  void installConfiguration(const config::Configuration&) override { unset("configuration"); }
  const std::string& getConfig() const override { return config_; }
  int getSpoolSize() const override { return 100; }
  int getParserWorkers() const override { return 1; }
  ProbeFiles& getProbeFiles() override { return probeFiles_; }
  WorkerPool& getExecutor() override { unset("executor"); }
  logging::Logger logger(std::string_view) override { return {}; }
  std::ostream& getErr() override { return err; }
  void stopServer() override { unset("stop"); }

  std::ostringstream err;

 private:
  [[noreturn]] static void unset(const std::string& what) {
    throw std::logic_error("the fake agent has no " + what);
  }
  std::recursive_mutex lock_, objectLock_;
  std::string config_ = "agent.json";
  ProbeFiles probeFiles_;
};

}  // namespace zarvent::agent::server::handler
