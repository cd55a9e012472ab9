#include "agent/server/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "agent/server/Failure.h"
#include "agent/server/HttpServer.h"
#include "agent/server/WatcherRegistry.h"
#include "agent/server/handler/AccessibilityHandler.h"
#include "agent/server/handler/AckHandler.h"
#include "agent/server/handler/ConfigHandler.h"
#include "agent/server/handler/ContinueServerHandler.h"
#include "agent/server/handler/ExecQueryHandler.h"
#include "agent/server/handler/LogRecordsHandler.h"
#include "agent/server/handler/NotFoundHandler.h"
#include "agent/server/handler/OneCSessionsInfoHandler.h"
#include "agent/server/handler/PauseServerHandler.h"
#include "agent/server/handler/PingHandler.h"
#include "agent/server/handler/RootHandler.h"
#include "agent/server/handler/StopServerHandler.h"
#include "agent/server/handler/TJLogConfigHandler.h"
#include "agent/server/handler/VersionHandler.h"
#include "agent/server/handler/WatchMapHandler.h"
#include "agent/server/logging/PatternLayout.h"
#include "agent/server/logging/RollingFileAppender.h"
#include "base/Ascii.h"
#include "base/ControlEscape.h"
#include "base/Decimal.h"
#include "json/Reader.h"

namespace zarvent::agent::server {

namespace fs = std::filesystem;
using logging::Level;
using logging::LogManager;
using logging::PatternLayout;
using logging::RollingFileAppender;

Server::Server(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), logger_(logs_.getLogger(kLoggerName)) {
  processExit_ = [](int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  };
}

Server::~Server() {
  if (previousClientSink_) v8::core::setLogSink(std::move(*previousClientSink_));
  if (httpd_) httpd_->stop();
  httpd_.reset();
  executor_.reset();
}

// ---- command line ----

std::vector<Option> Server::usageOptions() {
  return {
      {"config", "config file", "path to log-shipper configuration file"},
      {"debug", "", "operate in debug mode"},
      {"debugwatcher", "", "operate watcher in debug mode"},
      {"help", "", "print this message"},
      {"logfile", "logfile name", "logfile name"},
      {"logfilenumber", "number of logfiles", "number of logfiles (default 5)"},
      {"logfilesize", "logfile size", "logfile size (default 10M)"},
      {"parserworkers", "number of threads",
       "most threads that parse a large journal backlog (default 1)"},
      {"port", "port number", "server port"},
      {"quiet", "", "operate in quiet mode - only emit errors to log"},
      {"signaturelength", "signature length", "maximum length of file signature"},
      {"sincedb", "sincedb file", "sincedb file name"},
      {"spoolsize", "number of events", "event count spool threshold - forces network flush"},
      {"stop", "", "signal to stop server, see also -stoproute"},
      {"stoproute", "stop server route", "route for server stop (defailt /shutdown)"},
      {"tail", "", "read new files from the end"},
      {"trace", "", "operate in trace mode"},
  };
}

std::vector<Option> Server::parsingOptions() {
  std::vector<Option> options = usageOptions();
  options.push_back({"starterport", "starter port number", "starter port"});
  options.push_back(
      {"updateroute", "update server route", "route for server update (defailt /update)"});
  return options;
}

void Server::printHelp(const std::vector<Option>& options) {
  out_ << formatUsage("zarvent-agent", options);
  out_.flush();
}

namespace {

// A decimal 32-bit integer: an optional sign and digits, nothing else.
class NotAnInteger : public std::exception {};

// An option value that is read but cannot work; what() is the message.
class OutOfRange : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses a count below `least`, which cannot work.
void requireAtLeast(std::string_view name, int value, int least) {
  if (value < least) {
    throw OutOfRange("Value of " + std::string(name) + " must be at least " +
                     std::to_string(least) + ": " + std::to_string(value));
  }
}

int parseInteger(const std::string& text) {
  std::optional<int32_t> value = base::parseInt32(text);
  if (!value) throw NotAnInteger();
  return *value;
}

}  // namespace

int Server::readInteger(const CommandLine& line, std::string_view name, int current) {
  return line.has(name) ? parseInteger(line.value(name)) : current;
}

void Server::parseOptions(const std::vector<std::string>& arguments) {
  std::string echo = "[";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) echo += ", ";
    echo += base::escapeControls(arguments[i]);
  }
  out_ << echo << "]" << std::endl;

  const std::vector<Option> options = parsingOptions();
  try {
    CommandLine line = CommandLine::parse(arguments, options);
    if (line.has("stop")) stop_ = true;
    if (!stop_) {
      if (!line.has("config")) throw CommandLineError("Missing required option: config");
      config_ = line.value("config");
    }
    spoolSize_ = readInteger(line, "spoolsize", spoolSize_);
    parserWorkers_ = readInteger(line, "parserworkers", parserWorkers_);
    if (parserWorkers_ < 1) throw OutOfRange("The number of parser threads must be at least 1");
    port_ = readInteger(line, "port", port_);
    starterPort_ = readInteger(line, "starterport", starterPort_);
    signatureLength_ = readInteger(line, "signaturelength", signatureLength_);
    if (line.has("quiet")) logLevel_ = Level::ERROR;
    if (line.has("debug")) logLevel_ = Level::DEBUG;
    if (line.has("trace")) logLevel_ = Level::TRACE;
    if (line.has("debugwatcher")) debugWatcherSelected_ = true;
    if (line.has("tail")) tailSelected_ = true;
    if (line.has("logfile")) {
      logfile_ = line.value("logfile");
      logfileGiven_ = true;
    }
    if (line.has("logfilesize")) logfileSize_ = line.value("logfilesize");
    logfileNumber_ = readInteger(line, "logfilenumber", logfileNumber_);
    if (line.has("sincedb")) sincedbFile_ = line.value("sincedb");
    requireAtLeast("spoolsize", spoolSize_, 1);
    // A signature of no bytes is the checksum of nothing; a log kept with no copies (or a
    // negative count) is emptied at its limit.
    requireAtLeast("signaturelength", signatureLength_, 0);
    if (line.has("logfilesize")) {
      // An unreadable size is reported and replaced later, as before; a readable one must hold
      // at least one line of log.
      std::ostringstream ignored;
      std::int64_t size = RollingFileAppender::parseFileSize(logfileSize_, ignored);
      if (ignored.str().empty() && size < 1024) {
        throw OutOfRange("Value of logfilesize must be at least 1KB: " + logfileSize_);
      }
    }
    if (line.has("stoproute")) stopRoute_ = line.value("stoproute");
  } catch (const CommandLineError& e) {
    err_ << "General options exception: " << base::escapeControls(failureText(e)) << std::endl;
    printHelp(usageOptions());
    throw ProcessExit(1);
  } catch (const NotAnInteger&) {
    err_ << "Value must be an integer" << std::endl;
    printHelp(usageOptions());
    throw ProcessExit(2);
  } catch (const OutOfRange& e) {
    err_ << base::escapeControls(failureText(e)) << std::endl;
    printHelp(usageOptions());
    throw ProcessExit(2);
  }
}

bool Server::isCaseInsensitiveFileSystem(std::string_view osName) {
  return base::equalsIgnoreCaseAscii(osName.substr(0, 3), "win");
}

bool Server::isCaseInsensitiveFileSystem() {
  utsname name{};
  if (::uname(&name) != 0) return false;
  return isCaseInsensitiveFileSystem(name.sysname);
}

void Server::sendStop() {
  const std::string url = "http://localhost:" + std::to_string(port_) + stopRoute_;
  if (!stopRoute_.empty() && stopRoute_[0] != '/') {
    throw std::invalid_argument("malformed stop URL: " + url);
  }
  auto failed = [&url](const std::string& why) {
    return std::runtime_error("cannot send the stop request to " + url + ": " + why);
  };
  // The agent listens on every address, the IPv4 loopback one included.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw failed(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw failed(std::strerror(errno));
  const std::string request = "GET " + (stopRoute_.empty() ? std::string("/") : stopRoute_) +
                              " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                              "\r\nUser-Agent: ZarventAgent\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failed(std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
  // The request waits as long as the reply takes. Any status counts as sent but a server
  // error: the agent then did not take the request (no room or thread for it) and runs on.
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (reply.size() < 4096) reply.append(buffer, static_cast<size_t>(n));
  }
  if (reply.rfind("HTTP/", 0) != 0) throw failed("no reply");
  const size_t space = reply.find(' ');
  if (space != std::string::npos && space + 1 < reply.size() && reply[space + 1] == '5') {
    const size_t end = reply.find("\r\n");
    const size_t body = reply.find("\r\n\r\n");
    std::string why = reply.substr(0, end);
    if (body != std::string::npos) why += ": " + reply.substr(body + 4, 300);
    throw failed(why);
  }
}

// ---- logs ----

std::shared_ptr<RollingFileAppender> Server::createRollingFileAppender(const std::string& path,
                                                                       const PatternLayout& layout,
                                                                       const std::string& sizeText,
                                                                       int copies,
                                                                       std::ostream& errors) {
  return std::make_shared<RollingFileAppender>(
      path, layout, RollingFileAppender::parseFileSize(sizeText, errors), copies, errors);
}

void Server::setupLogging() {
  const PatternLayout layout{PatternLayout::kAgentPattern};
  if (!logfileGiven_) {
    logfile_ = std::string(kDefaultLogFile);
    logfileGiven_ = true;
  }
  std::shared_ptr<RollingFileAppender> process =
      logging::findRollingFileAppender(logfile_, logs_.appenders(LogManager::kRoot));
  if (!process) {
    process = createRollingFileAppender(logfile_, layout, logfileSize_, logfileNumber_, err_);
  }
  logs_.addAppender(LogManager::kRoot, process);
  logs_.setLevel(LogManager::kRoot, logLevel_);

  if (debugWatcherSelected_) {
    if (!logging::findRollingFileAppender(logfile_, logs_.appenders(kFileWatcherLoggerName))) {
      logs_.addAppender(kFileWatcherLoggerName, process);
      logs_.setLevel(kFileWatcherLoggerName, Level::DEBUG);
      logs_.setAdditivity(kFileWatcherLoggerName, false);
    }
  }

  // The 1C client reports its failures on standard error; they reach the process log too.
  if (!previousClientSink_) {
    logging::Logger client = logger("com.zarvent.v8.core.Log");
    previousClientSink_ = v8::core::setLogSink([client](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      for (auto [name, level] : {std::pair{std::string_view(" SEVERE "), Level::ERROR},
                                 std::pair{std::string_view(" WARNING "), Level::WARN}}) {
        const size_t at = line.find(name);
        if (at == std::string_view::npos) continue;
        std::string_view message = line.substr(at + name.size());
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
          message.remove_suffix(1);
        if (level == Level::ERROR)
          client.error(message);
        else
          client.warn(message);
        return;
      }
    });
  }

  const std::string_view access = handler::DefaultResponder::kAccessLoggerName;
  const std::string accessFile(kAccessLogFile);
  if (!logging::findRollingFileAppender(accessFile, logs_.appenders(access))) {
    std::shared_ptr<RollingFileAppender> appender =
        logging::findRollingFileAppender(accessFile, logs_.appenders(LogManager::kRoot));
    if (!appender) {
      appender = createRollingFileAppender(accessFile, layout, logfileSize_, logfileNumber_, err_);
    }
    logs_.addAppender(access, appender);
    logs_.setLevel(access, Level::INFO);
    logs_.setAdditivity(access, false);
  }
}

// ---- configuration ----

void Server::initializeFileWatchers() {
  std::lock_guard lock(objectLock_);
  if (!watchers_) {
    watchers_ = std::make_unique<WatcherRegistry>(
        config_, sincedbFile_, [this](const SectionPtr& section, const std::string& sincedb) {
          return createFileWatcher(section, sincedb);
        });
  }
  watchers_->initializeFileWatchers();
}

FileWatcherPtr Server::createFileWatcher(const SectionPtr& section, const std::string& sincedb) {
  auto watcher = std::make_shared<FileWatcher>(logger(kFileWatcherLoggerName),
                                               logger("com.zarvent.agent.server.DirectoryWatcher"),
                                               FileSystem::native(), isCaseInsensitiveFileSystem());
  watcher->setMaxSignatureLength(signatureLength_);
  watcher->setTail(tailSelected_);
  watcher->setSincedb(sincedb);
  watcher->setSection(section);
  watcher->setProbeFiles(probeFiles_);
  return watcher;
}

void Server::installConfiguration(const config::Configuration& config) {
  // The registry runs one load at a time itself; holding the Server's lock here would make
  // every look-up of watchers wait as long as the load waits for a busy watcher.
  if (!watchers_) throw std::logic_error("no configuration was loaded");
  watchers_->installConfiguration(config);
}

std::shared_ptr<config::ConfigurationManager> Server::getConfigManager() const {
  // The registry is made by the start-up load, before any request; showing the configuration
  // never waits for a reload.
  return watchers_ ? watchers_->getConfigManager() : nullptr;
}

std::vector<FileWatcherPtr> Server::getWatchers(const SectionPtr& section) const {
  // The registry exists from the start-up load on, before any request.
  return watchers_ ? watchers_->getWatchers(section) : std::vector<FileWatcherPtr>();
}

// ---- HTTP server ----

WorkerPool& Server::getExecutor() {
  if (!executor_) throw std::logic_error("the worker pool does not exist before start-up");
  return *executor_;
}

void Server::registerRoutes() {
  using namespace handler;
  logging::Logger access = logger(DefaultResponder::kAccessLoggerName);
  auto make = [access]<typename H>() {
    return [access] {
      return std::static_pointer_cast<DefaultResponder>(std::make_shared<H>(access));
    };
  };
  // The routes that never wait at the pause gate are control routes: they are served also
  // while every connection is parked there, so the agent can always be continued or stopped.
  constexpr bool kControl = true;
  httpd_->addRoute("/", make.operator()<RootHandler>(), nullptr, kControl);
  httpd_->addRoute("/ping", make.operator()<PingHandler>(), nullptr, kControl);
  httpd_->addRoute("/version", make.operator()<VersionHandler>(), nullptr, kControl);
  httpd_->addRoute("/pause", make.operator()<PauseServerHandler>(), this, kControl);
  httpd_->addRoute("/continue", make.operator()<ContinueServerHandler>(), this, kControl);
  httpd_->addRoute("/config", make.operator()<ConfigHandler>(), this, kControl);
  httpd_->addRoute("/accessibility", make.operator()<AccessibilityHandler>(), this);
  httpd_->addRoute("/watchmap", make.operator()<WatchMapHandler>(), this);
  httpd_->addRoute("/logrecords", make.operator()<LogRecordsHandler>(), this);
  httpd_->addRoute("/ack", make.operator()<AckHandler>(), this);
  httpd_->addRoute("/sessionsinfo", make.operator()<OneCSessionsInfoHandler>(), this);
  httpd_->addRoute("/tjlogconfig", make.operator()<TJLogConfigHandler>(), this);
  httpd_->addRoute("/execquery", make.operator()<ExecQueryHandler>(), this);
  // The stop route stays last.
  httpd_->addRoute(stopRoute_, make.operator()<StopServerHandler>(), this, kControl);
  httpd_->setNotFound(make.operator()<NotFoundHandler>());
  httpd_->setAccessLog(access);
}

void Server::startServer() {
  std::error_code ignored;
  fs::create_directory("sincedb", ignored);
  httpd_ = std::make_unique<HttpServer>(port_);
  registerRoutes();
  logger_.info("server start");
  executor_ = std::make_unique<WorkerPool>();
  httpd_->start();
  logger_.info("server started");
}

void Server::stopServer() {
  if (!httpd_ || !httpd_->isAlive()) {
    logger_.info("server stopped");
    return;
  }
  {
    std::lock_guard lock(stopMutex_);
    stopStarted_ = true;
  }
  try {
    logger_.info("server stop");
    if (executor_) executor_->shutdownNow();
    httpd_->stop();
    if (watchers_) watchers_->closeIdle();
    logger_.info("server stopped");
    if (starterPort_ == 0) {
      logger_.info("exit code == 0");
      processExit_(0);
    }
  } catch (...) {
    if (starterPort_ == 0) {
      logger_.info("stop server exception, exit code == 4");
      processExit_(4);
    }
  }
  {
    std::lock_guard lock(stopMutex_);
    stopDone_ = true;
  }
  stopEnded_.notify_all();
}

void Server::awaitTermination() {
  if (httpd_) httpd_->awaitTermination();
  std::unique_lock lock(stopMutex_);
  stopEnded_.wait(lock, [this] { return !stopStarted_ || stopDone_; });
}

int Server::main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto server = std::make_unique<Server>(out, err);
  try {
    server->parseOptions(arguments);
    // A port past the TCP range would otherwise wrap round to another port.
    if (server->port_ < 0 || server->port_ > 65535) {
      throw std::out_of_range("port " + std::to_string(server->port_) +
                              " is outside the range 0..65535");
    }
    if (server->stop_) {
      server->sendStop();
      return 0;
    }
    server->setupLogging();
    server->initializeFileWatchers();
    server->startServer();
  } catch (const ProcessExit& e) {
    return e.code();
  } catch (const std::exception& e) {
    // Reaches the process log as well once it is set up.
    server->logger_.error(describeFailure(e));
    err << base::escapeControls(describeFailure(e)) << std::endl;
    return 3;
  } catch (...) {
    server->logger_.error("unknown failure during start-up");
    err << "unknown failure during start-up" << std::endl;
    return 3;
  }
  server->awaitTermination();
  // Requests still parked at the pause gate hold on to the Server until the process ends.
  server.release();
  return 0;
}

}  // namespace zarvent::agent::server
