// The agent object: one per process. Holds the command-line option values, owns the logging
// tree, the HTTP server with its route table, the worker pool of the long route tasks, the pause
// gate and the agent-wide lock, and runs start-up and the stop sequence. Route handlers reach
// the agent core through it; it outlives every request.
#pragma once

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/CommandLine.h"
#include "agent/server/FileWatcher.h"
#include "agent/server/PauseGate.h"
#include "agent/server/ProbeFiles.h"
#include "agent/server/Section.h"
#include "agent/server/WorkerPool.h"
#include "agent/server/config/ConfigurationManager.h"
#include "agent/server/handler/Agent.h"
#include "agent/server/handler/Http.h"
#include "agent/server/logging/LogManager.h"
#include "agent/server/logging/Logger.h"
#include "v8/core/Log.h"

namespace zarvent::agent::server {

class HttpServer;
class WatcherRegistry;
namespace logging {
class PatternLayout;
class RollingFileAppender;
}  // namespace logging

// Ends start-up with an exit code after its message has been written (bad command line).
class ProcessExit : public std::runtime_error {
 public:
  explicit ProcessExit(int code)
      : std::runtime_error("exit " + std::to_string(code)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class Server : public handler::Agent {
 public:
  static constexpr std::string_view kLoggerName = "com.zarvent.agent.server.Server";
  static constexpr std::string_view kFileWatcherLoggerName = "com.zarvent.agent.server.FileWatcher";
  static constexpr std::string_view kDefaultLogFile = "logs/process/process.log";
  static constexpr std::string_view kAccessLogFile = "logs/access/access.log";

  // `out` and `err` stand for standard output and error; both must outlive the Server.
  Server(std::ostream& out, std::ostream& err);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The whole program: parses the command line, then sends the stop request or starts the
  // agent and serves until it is stopped. Returns the process's exit code; when the stop route
  // ends the agent, the process ends from the stop thread.
  static int main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

  // Start-up steps, in the order main runs them.
  // Throws ProcessExit(1) or ProcessExit(2) after writing the message and the usage.
  void parseOptions(const std::vector<std::string>& arguments);
  void setupLogging();
  // Loads the configuration and builds the file watchers (start-up and every reload).
  void initializeFileWatchers();
  void startServer();

  // Configuration and watchers.
  // Installs a received configuration: validated and its watchers built first, then the file is
  // written and the running configuration and watchers replaced. Throws on any failure (a
  // WatcherBusyError when a request holds a watcher past the reload wait); then nothing has
  // changed, the file included.
  void installConfiguration(const config::Configuration& config) override;
  // The manager of the running configuration; nullptr before the first successful load.
  std::shared_ptr<config::ConfigurationManager> getConfigManager() const override;
  // Every watcher for no section, else the section's one watcher or none. A new list.
  std::vector<FileWatcherPtr> getWatchers(const SectionPtr& section) const override;

  // Sends GET http://localhost:<port><stoproute> with User-Agent ZarventAgent; throws when it
  // cannot be sent or the agent answers with a server error. Any other status counts as sent.
  void sendStop();
  // Stops the worker pool and the HTTP server and, without a starter port, ends the process.
  void stopServer() override;

  // Pause gate.
  // Returns at once while the agent runs, else when it is continued; throws
  // handler::ClientLeft when the request's client leaves meanwhile.
  void waitForUnpause(const handler::HttpRequest& request) override {
    if (!pauseGate_.waitForUnpause([&request] { return request.clientLeft(); }))
      throw handler::ClientLeft();
  }
  void pauseServer() { pauseGate_.pause(); }
  // As pauseServer(); false when it gave up because `cancelled` said the caller left.
  bool pauseServer(const std::function<bool()>& cancelled) override {
    return pauseGate_.pause(cancelled);
  }
  void continueServer() override { pauseGate_.resume(); }
  bool isPaused() const { return pauseGate_.isPaused(); }

  // The agent-wide lock that a record task takes without waiting.
  std::recursive_mutex& getLock() override { return lock_; }
  // The Server's own lock: held by the start-up load and an acknowledgement without section.
  std::recursive_mutex& getObjectLock() override { return objectLock_; }
  // The worker pool; exists from startServer on. Throws std::logic_error before.
  WorkerPool& getExecutor() override;

  static std::string version() { return "2.7.19"; }
  // True when the host's file names compare without regard to case.
  static bool isCaseInsensitiveFileSystem();
  static bool isCaseInsensitiveFileSystem(std::string_view osName);

  // The parsing set (all options) and the usage set (those the usage lists).
  static std::vector<Option> parsingOptions();
  static std::vector<Option> usageOptions();
  void printHelp(const std::vector<Option>& options);

  // A new rolling log file at `path` whose size limit is `sizeText` in the size notation
  // ("10MB"; an unreadable text is reported on `errors` and gives 10,485,761 bytes).
  static std::shared_ptr<logging::RollingFileAppender> createRollingFileAppender(
      const std::string& path, const logging::PatternLayout& layout, const std::string& sizeText,
      int copies, std::ostream& errors);

  // A logger of the agent's tree, e.g. logger("com.zarvent.agent.server.FileWatcher").
  logging::Logger logger(std::string_view name) override { return logs_.getLogger(name); }
  logging::LogManager& logManager() { return logs_; }

  // Option values.
  bool isStopSelected() const { return stop_; }
  logging::Level logLevel() const { return logLevel_; }
  int getStarterPort() const { return starterPort_; }
  int getPort() const { return port_; }
  int getSpoolSize() const override { return spoolSize_; }
  ProbeFiles& getProbeFiles() override { return *probeFiles_; }
  // The most threads a /logrecords read parses one large journal stretch on.
  int getParserWorkers() const override { return parserWorkers_; }
  int getSignatureLength() const { return signatureLength_; }
  int getLogfileNumber() const { return logfileNumber_; }
  bool isTailSelected() const { return tailSelected_; }
  bool isDebugWatcherSelected() const { return debugWatcherSelected_; }
  const std::string& getConfig() const override { return config_; }
  const std::string& getSincedbFile() const { return sincedbFile_; }
  const std::string& getStopRoute() const { return stopRoute_; }
  const std::string& getLogfile() const { return logfile_; }
  const std::string& getLogfileSize() const { return logfileSize_; }

  // The standard error stream, where failed record tasks are reported.
  std::ostream& getErr() override { return err_; }

  // Blocks until the HTTP server's listening thread has ended.
  void awaitTermination();
  // How the stop sequence ends the process; tests replace it. The default flushes the
  // standard streams and ends the process at once.
  void setProcessExit(std::function<void(int)> exit) { processExit_ = std::move(exit); }

 private:
  void registerRoutes();
  FileWatcherPtr createFileWatcher(const SectionPtr& section, const std::string& sincedbPath);
  int readInteger(const CommandLine& line, std::string_view name, int current);

  std::ostream& out_;
  std::ostream& err_;
  std::recursive_mutex lock_;
  // The Server's own lock: the start-up load, and acknowledgements without section.
  mutable std::recursive_mutex objectLock_;
  logging::LogManager logs_;
  logging::Logger logger_;

  bool stop_ = false;
  logging::Level logLevel_ = logging::Level::INFO;
  int starterPort_ = 0;
  int port_ = 8085;
  int spoolSize_ = 1024;
  int parserWorkers_ = 1;
  int signatureLength_ = 4096;
  int logfileNumber_ = 5;
  bool tailSelected_ = false;
  bool debugWatcherSelected_ = false;
  std::string config_;
  std::string sincedbFile_ = ".zarvent-remote-agent";
  std::string stopRoute_ = "/shutdown";
  std::string logfile_;
  bool logfileGiven_ = false;
  std::string logfileSize_ = "10MB";

  PauseGate pauseGate_;
  const std::shared_ptr<ProbeFiles> probeFiles_ = std::make_shared<ProbeFiles>();
  std::unique_ptr<WatcherRegistry> watchers_;  // made by the first load
  std::unique_ptr<WorkerPool> executor_;
  std::unique_ptr<HttpServer> httpd_;
  std::function<void(int)> processExit_;
  // Where the 1C client's log lines went before this Server copied them into its process log.
  std::optional<v8::core::LogSink> previousClientSink_;
  std::mutex stopMutex_;
  std::condition_variable stopEnded_;
  bool stopStarted_ = false;
  bool stopDone_ = false;
};

}  // namespace zarvent::agent::server
