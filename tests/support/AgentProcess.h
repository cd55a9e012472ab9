// Runs the real agent executable for end-to-end tests: in a fresh temporary working directory,
// on a free port, with a configuration file of the test's choosing. The object kills the agent
// (if still running) and removes the directory when it goes away. It is ready only when the
// port answers and is held by this agent, not by another test's; a port taken before the agent
// bound it is given up for another.
//
//   AgentProcess agent;                            // "{}" as agent.json, waits for /ping
//   auto reply = agent.client().Get("/version");   // cpp-httplib client on the agent's port
//   agent.get("/shutdown"); agent.waitForExit();   // exit code, or std::nullopt on time-out
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zarvent::testing {

// A TCP port on which nothing listens at the moment of the call. Another process may take it
// before the caller binds it: AgentProcess checks that its agent holds the port it was given.
int freePort();

// A port bound (not listening) for the object's life: a connection to it is refused, and no
// other process can take it meanwhile.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// True when process `pid` holds the socket that listens on `port` (IPv4 or IPv6).
bool listensOn(pid_t pid, int port);

struct AgentOptions {
  // Written to "agent.json" in the working directory and passed as -config agent.json; with
  // std::nullopt no -config argument is given.
  std::optional<std::string> config = std::string("{}");
  // The name of the working directory inside the test's temporary directory.
  std::string workDirName = "work";
  // Further files (relative path -> content) created in the working directory before start.
  std::map<std::string, std::string> files;
  // Arguments after "-config agent.json -port <port>".
  std::vector<std::string> arguments;
  // Environment variables set for the agent on top of the test's own (TZ,
  // ZARVENT_V8_LOG_LEVEL, ...).
  std::map<std::string, std::string> environment;
  // Wait until GET /ping answers before the constructor returns.
  bool waitUntilReady = true;
  // When the suite runs as root, run the agent as the user "nobody", so that file permissions
  // hold for it; the working directory and the files above are then given to that user.
  bool unprivileged = false;

  static AgentOptions withArguments(std::vector<std::string> arguments) {
    AgentOptions options;
    options.arguments = std::move(arguments);
    return options;
  }
};

// What a finished run printed and returned.
struct AgentRun {
  int exitCode = -1;  // -1 when it did not end within the time-out (it is killed then)
  std::string out;
  std::string err;
};

class AgentProcess {
 public:
  explicit AgentProcess(AgentOptions options = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Runs the agent with exactly `arguments` in `workDir` until it ends.
  static AgentRun run(const std::vector<std::string>& arguments,
                      const std::filesystem::path& workDir,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The user and group the agent runs as.
  uid_t agentUid() const { return uid_; }
  gid_t agentGid() const { return gid_; }
  const std::filesystem::path& workDir() const { return workDir_; }
  // A file's content below the working directory ("" when absent).
  std::string file(const std::string& relativePath) const;
  std::string processLog() const { return file("logs/process/process.log"); }
  std::string accessLog() const { return file("logs/access/access.log"); }
  // The access log after the readiness probe's own "GET /ping" line.
  std::string accessLogSinceReady() const;
  std::string out() const;
  std::string err() const;

  // A client for the agent's port with 10 s time-outs; it does not decompress replies.
  httplib::Client client() const;
  // GET `path` (with its query) through a fresh client.
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const;

  // Starts the agent again in the same working directory, on the same port (on another when
  // that one was taken meanwhile) and with the same arguments, after the previous run ended
  // (stop route or kill()); waits until it answers.
  void restart();

  bool running();
  // Waits for the process to end; its exit code, or std::nullopt on time-out.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls GET /ping until this agent answers on its port; false when the agent ended or time
  // ran out.
  bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill();

 private:
  void spawnAgent();
  // Runs the agent until it is ready, on a new port whenever the one it got was taken.
  void startReady(bool samePortFirst);
  TempDir root_;
  std::filesystem::path workDir_;
  int port_ = 0;
  // Everything before "-port <port>", and everything after it.
  std::vector<std::string> leadingArguments_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> environment_;
  pid_t pid_ = -1;
  bool dropPrivileges_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::optional<int> exitCode_;
  size_t accessLogAtReady_ = 0;
};

// A client socket connected to 127.0.0.1 (or ::1) at `port`; -1 when it cannot connect.
int connectTo(int port, bool ipv6 = false);

// Everything received on `fd` until the peer closes or `idle` passes without new data.
std::string receiveAll(int fd, std::chrono::milliseconds idle = std::chrono::milliseconds(3000));

// Sends `bytes` as they are to 127.0.0.1:`port` and returns everything received until the
// peer closes or `idle` passes without new data.
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds idle = std::chrono::milliseconds(1500));

// The body of a chunked reply as it came on the wire (head included): the chunks' bytes joined.
// `wellFramed` is false when a size line or a chunk's CRLF is broken, the last chunk is missing
// or bytes follow it.
struct Dechunked {
  std::string body;
  size_t largestChunk = 0;
  bool wellFramed = false;
};
Dechunked dechunk(const std::string& wire);

}  // namespace zarvent::testing
