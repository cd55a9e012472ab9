// What a route handler needs of the running agent: the pause gate, the watchers of a section and
// the locks around them, the configuration, the worker pool, the logs and the stop. Server is
// the one implementation; tests give routes a fake to drive them in process. The agent outlives
// every request that reaches it through this.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/FileWatcher.h"
#include "agent/server/ProbeFiles.h"
#include "agent/server/Section.h"
#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server {
class WorkerPool;
namespace config {
class Configuration;
class ConfigurationManager;
}  // namespace config
}  // namespace zarvent::agent::server

namespace zarvent::agent::server::handler {

struct HttpRequest;

class Agent {
 public:
  virtual ~Agent() = default;

  // Returns at once while the agent runs, else when it is continued; throws ClientLeft when
  // the request's client leaves meanwhile.
  virtual void waitForUnpause(const HttpRequest& request) = 0;
  // Pauses the agent once every running request has left the gate; false when it gave up: a
  // continue came meanwhile, or `cancelled` said so.
  virtual bool pauseServer(const std::function<bool()>& cancelled) = 0;
  virtual void continueServer() = 0;

  // Every watcher when `section` is null, else the one of that section (or none).
  virtual std::vector<FileWatcherPtr> getWatchers(const SectionPtr& section) const = 0;
  // The agent-wide lock that a record task takes without waiting.
  virtual std::recursive_mutex& getLock() = 0;
  // The agent's own lock: held by the start-up load and an acknowledgement without section.
  virtual std::recursive_mutex& getObjectLock() = 0;

  // The manager of the running configuration; nullptr before the first load.
  virtual std::shared_ptr<config::ConfigurationManager> getConfigManager() const = 0;
  // Builds the watchers of `config`, writes it to the configuration file and swaps them in.
  virtual void installConfiguration(const config::Configuration& config) = 0;
  // The configuration file's path as given on the command line.
  virtual const std::string& getConfig() const = 0;
  virtual int getSpoolSize() const = 0;
  virtual int getParserWorkers() const = 0;
  // The probe files the directory tests make, which the watchers leave alone.
  virtual ProbeFiles& getProbeFiles() = 0;

  // The pool that runs the record and query tasks.
  virtual WorkerPool& getExecutor() = 0;
  virtual logging::Logger logger(std::string_view name) = 0;
  // The agent's standard error.
  virtual std::ostream& getErr() = 0;

  // Stops the worker pool and the HTTP server and, without a starter port, ends the process.
  virtual void stopServer() = 0;
};

}  // namespace zarvent::agent::server::handler
