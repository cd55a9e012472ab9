#include "support/AgentProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef ZARVENT_AGENT_PATH
#error "ZARVENT_AGENT_PATH must name the agent executable"
#endif

namespace zarvent::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

ReservedPort::ReservedPort() {
  // No address reuse asked: then no other socket can bind the port beside this one.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no port to reserve");
  }
  port_ = ntohs(addr.sin_port);
}

ReservedPort::~ReservedPort() { ::close(fd_); }

// The "socket:[inode]" names of the sockets that listen on `port`.
static std::vector<std::string> listeningSockets(int port) {
  std::vector<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      if (!fields || state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        sockets.push_back("socket:[" + inode + "]");
    }
  }
  return sockets;
}

bool listensOn(pid_t pid, int port) {
  const std::vector<std::string> sockets = listeningSockets(port);
  if (sockets.empty()) return false;
  std::error_code error;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && fd != end; fd.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(fd->path(), unreadable);
    if (!unreadable && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end())
      return true;
  }
  return false;
}

// The user the agent runs as: given, the child drops every privilege before it starts the agent.
struct Credentials {
  uid_t uid;
  gid_t gid;
};

static pid_t spawn(const std::vector<std::string>& arguments, const fs::path& workDir,
                   const fs::path& outFile, const fs::path& errFile,
                   std::optional<Credentials> user = std::nullopt,
                   const std::map<std::string, std::string>& environment = {}) {
  std::vector<std::string> argv{ZARVENT_AGENT_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // The environment is built before fork: the child of a threaded test may not allocate.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (!environment.count(std::string(name))) env.emplace_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = workDir.string(), out = outFile.string(), err = errFile.string();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
      ::_exit(127);
    ::execve(raw[0], raw.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

static std::optional<int> waitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

AgentRun AgentProcess::run(const std::vector<std::string>& arguments, const fs::path& workDir,
                           std::chrono::milliseconds timeout) {
  TempDir io("zarvent-run");
  pid_t pid = spawn(arguments, workDir, io / "stdout", io / "stderr");
  AgentRun result;
  std::optional<int> code = waitPid(pid, timeout);
  if (!code) {
    ::kill(pid, SIGKILL);
    waitPid(pid, 5s);
  }
  result.exitCode = code.value_or(-1);
  result.out = io.read("stdout");
  result.err = io.read("stderr");
  return result;
}

static void giveTo(const fs::path& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("cannot chown " + path.string());
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::directory_iterator(path)) giveTo(entry.path(), uid, gid);
}

AgentProcess::AgentProcess(AgentOptions options) : root_("zarvent-agent") {
  uid_ = ::geteuid();
  gid_ = ::getegid();
  dropPrivileges_ = options.unprivileged && uid_ == 0;
  if (dropPrivileges_) {
    const passwd* nobody = ::getpwnam("nobody");
    uid_ = nobody ? nobody->pw_uid : 65534;
    gid_ = nobody ? nobody->pw_gid : 65534;
  }
  workDir_ = root_ / options.workDirName;
  fs::create_directories(workDir_);
  for (const auto& [name, content] : options.files)
    root_.write(options.workDirName + "/" + name, content);
  if (options.config) {
    root_.write(options.workDirName + "/agent.json", *options.config);
    leadingArguments_ = {"-config", "agent.json"};
  }
  if (dropPrivileges_) {
    // The agent needs to pass through the test's directory and own its working directory.
    fs::permissions(root_.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    giveTo(workDir_, uid_, gid_);
  }
  arguments_ = options.arguments;
  environment_ = options.environment;
  if (options.waitUntilReady) {
    startReady(false);
  } else {
    port_ = freePort();
    spawnAgent();
  }
  accessLogAtReady_ = accessLog().size();
}

void AgentProcess::spawnAgent() {
  std::vector<std::string> arguments = leadingArguments_;
  arguments.push_back("-port");
  arguments.push_back(std::to_string(port_));
  arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
  exitCode_.reset();
  pid_ = spawn(arguments, workDir_, root_ / "stdout", root_ / "stderr",
               dropPrivileges_ ? std::optional<Credentials>({uid_, gid_}) : std::nullopt,
               environment_);
}

// Every path below `dir`.
static std::set<fs::path> pathsBelow(const fs::path& dir) {
  std::set<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.insert(entry.path());
  return paths;
}

void AgentProcess::startReady(bool samePortFirst) {
  const std::set<fs::path> before = pathsBelow(workDir_);
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // What the run that lost its port wrote (its logs' first lines) goes with it.
      for (const fs::path& path : pathsBelow(workDir_))
        if (!before.count(path)) fs::remove_all(path);
    }
    if (attempt > 0 || !samePortFirst) port_ = freePort();
    spawnAgent();
    if (waitUntilReady()) return;
    // Another process took the port between freePort() and the agent's bind.
    const bool taken = !running() && exitCode_ == 3 &&
                       err().find("port " + std::to_string(port_) + ":") != std::string::npos &&
                       err().find("in use") != std::string::npos;
    if (!taken || attempt >= 20) {
      std::string err = this->err();
      kill();
      throw std::runtime_error("agent did not start: " + err);
    }
  }
}

std::string AgentProcess::accessLogSinceReady() const {
  std::string log = accessLog();
  return log.size() >= accessLogAtReady_ ? log.substr(accessLogAtReady_) : log;
}

AgentProcess::~AgentProcess() { kill(); }

void AgentProcess::restart() {
  if (running() && !waitForExit(10s)) throw std::runtime_error("the agent is still running");
  startReady(true);
}

std::string AgentProcess::file(const std::string& relativePath) const {
  return readFile(workDir_ / relativePath);
}
std::string AgentProcess::out() const { return root_.read("stdout"); }
std::string AgentProcess::err() const { return root_.read("stderr"); }

httplib::Client AgentProcess::client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(10s);
  client.set_read_timeout(10s);
  client.set_decompress(false);
  return client;
}

httplib::Result AgentProcess::get(const std::string& path, const httplib::Headers& headers) const {
  return client().Get(path, headers);
}

bool AgentProcess::running() {
  if (exitCode_) return false;
  exitCode_ = waitPid(pid_, 0ms);
  return !exitCode_;
}

std::optional<int> AgentProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!exitCode_) exitCode_ = waitPid(pid_, timeout);
  return exitCode_;
}

bool AgentProcess::waitUntilReady(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    httplib::Client probe("127.0.0.1", port_);
    probe.set_connection_timeout(200ms);
    probe.set_read_timeout(2s);
    // Another test's agent may answer on the port before this one has bound it.
    if (auto reply = probe.Get("/ping"); reply && reply->status == 200 && listensOn(pid_, port_))
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void AgentProcess::kill() {
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGKILL);
    waitForExit(5s);
  }
}

int connectTo(int port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int r;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string receiveAll(int fd, std::chrono::milliseconds idle) {
  std::string got;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(idle.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds idle) {
  const int fd = connectTo(port);
  if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string received = receiveAll(fd, idle);
  ::close(fd);
  return received;
}

Dechunked dechunk(const std::string& wire) {
  Dechunked out;
  size_t at = wire.find("\r\n\r\n");
  if (at == std::string::npos) return out;
  for (at += 4;;) {
    const size_t line = wire.find("\r\n", at);
    if (line == std::string::npos || line == at) return out;
    size_t size = 0;
    try {
      size = std::stoul(wire.substr(at, line - at), nullptr, 16);
    } catch (const std::exception&) {
      return out;
    }
    if (size > wire.size() || line + 4 + size > wire.size() ||
        wire.compare(line + 2 + size, 2, "\r\n") != 0)
      return out;
    out.body.append(wire, line + 2, size);
    at = line + 4 + size;
    if (size == 0) break;
    out.largestChunk = std::max(out.largestChunk, size);
  }
  out.wellFramed = at == wire.size();
  return out;
}

}  // namespace zarvent::testing
