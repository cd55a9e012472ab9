/*
 * Answers an HTTP GET that asks whether the agent can reach one given path or the configured ones,
 * by trying them on the file system and returning the findings as JSON. Directory wildcards are
 * expanded, and each resulting directory is tested: missing levels are made, a probe file is
 * created or an existing file taken, its access is checked, and what was made is removed again.
 * While a probe exists, its name is registered with the server's probe files, which the watchers'
 * side relies on. Long runs stop once the client has left.
 */
#include "agent/server/handler/AccessibilityHandler.h"

#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "agent/server/DirectoryWatcher.h"
#include "agent/server/Server.h"
#include "agent/server/config/ConfigurationManager.h"
#include "agent/server/handler/Agent.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {

namespace {

constexpr std::string_view kLoggerName = "com.zarvent.agent.server.handler.AccessibilityHandler";
constexpr std::string_view kProbeName = ".zarvent-remote-agent-test";
constexpr int kCandidates = 1000;
// Directories tested between two looks at whether the client is still there.
constexpr size_t kCancelCheckEvery = 64;

std::string slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The search resumes behind the inserted value, so a value that holds the placeholder itself does
// not make the loop endless.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  // Literal text: a "$" or "\" in the value arrives as it is.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// Equal without regard to case, for every letter Unicode knows a case of; texts that are not
// UTF-8 compare byte for byte.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_LITERAL keeps dots and brackets in a from acting as syntax, and anchoring at both ends
  // asks for the whole of b. Invalid UTF-8 in a fails the compile, in b the match; both mean
  // unequal, as identical bytes were accepted above.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(a.data()), a.size(),
                    PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                    &error, &offset, nullptr);
  if (!code) return false;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = match ? pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(b.data()), b.size(), 0, 0, match,
                               nullptr)
                 : -1;
  pcre2_match_data_free(match);
  pcre2_code_free(code);
  return rc >= 0;
}

bool selected(const std::optional<std::string>& wanted, const std::optional<std::string>& value) {
  return !wanted || (value && equalsIgnoreCase(*wanted, *value));
}

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Makes the missing levels of `dir` one at a time; `made` receives each level this call created,
// outermost first. False when a level cannot be made.
bool makeDirectories(const std::string& dir, std::vector<std::string>& made) {
  if (dir.empty()) return false;
  // Starting at 1 skips the root slash. /a/b/ gives /a, /a/b and then /a/b/, which is passed over
  // for its trailing slash, as are the extra levels of a doubled slash.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string level = dir.substr(0, end);
    if (!level.empty() && level.back() != '/') {
      if (::mkdir(level.c_str(), 0755) == 0)
        made.push_back(level);
      else if (errno != EEXIST)
        return false;
    }
    if (end == std::string::npos) break;
  }
  // mkdir reports EEXIST for a plain file too, so this final stat, which follows links, decides
  // whether dir really is a directory.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes exactly the levels this request made, deepest first, never what others put there.
void removeDirectories(const std::vector<std::string>& made, const logging::Logger& log) {
  for (auto level = made.rbegin(); level != made.rend(); ++level) {
    // rmdir refuses a directory that is not empty, which protects files others put there
    // meanwhile.
    if (::rmdir(level->c_str()) != 0) {
      log.warn("Cannot remove the test directory " + *level + ": " + std::strerror(errno));
      return;  // the levels above it hold it
    }
  }
}

// The probe of one directory: the candidate names in order, the first one free and created here
// wins; a name another request takes first (EEXIST) moves on to the next.
struct Probe {
  std::string name;
  bool created = false;
  bool existed = false;  // something was at the name before the test
  dev_t device = 0;
  ino_t inode = 0;
  std::string registered;  // the probe's name in ProbeFiles, while it is there
};

std::vector<std::string> candidates(const std::string& name) {
  std::vector<std::string> list;
  if (name.empty() || name == "*.*") {
    list.emplace_back(kProbeName);
    for (int i = 0; i < kCandidates; ++i)
      list.push_back(std::string(kProbeName) + "-" + std::to_string(i));
    return list;
  }
  if (name.find_first_of("*?") == std::string::npos) return {name};
  const bool numbered = name.find('*') != std::string::npos;
  for (int i = 0; i < (numbered ? kCandidates : 1); ++i) {
    std::string candidate;
    for (char c : name) {
      if (c == '*')
        candidate += std::to_string(i);
      else
        candidate += c == '?' ? '_' : c;
    }
    list.push_back(std::move(candidate));
  }
  return list;
}

// The directory as the watchers spell the files in it.
std::string canonicalDirectory(const std::string& dir) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(dir.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : dir;
}

// probes may be null, and then nothing is registered. Registered names use the resolved directory,
// while the file is opened through dir as given.
Probe makeProbe(const std::string& dir, const std::string& name, ProbeFiles* probes) {
  const std::vector<std::string> names = candidates(name);
  const std::string canonical = probes ? canonicalDirectory(dir) : std::string();
  Probe probe;
  for (const std::string& candidate : names) {
    probe.name = candidate;
    const std::string path = join(dir, candidate);
    if (present(path)) {
      probe.existed = true;
      continue;
    }
    // Named before it exists, so that no watcher's cycle can take it up in between.
    const std::string registered = probes ? join(canonical, candidate) : std::string();
    if (probes) probes->add(registered);
    // O_EXCL makes the creation fail if the name was taken since the check above, even by a link,
    // so an opened file is this request's own.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Saved first, because cancel() may change errno.
      const int error = errno;
      if (probes) probes->cancel(registered);
      probe.existed = error == EEXIST;
      if (error == EEXIST) continue;
      return probe;  // cannot be created here (read-only, no room): tested as it is
    }
    probe.registered = registered;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      probe.device = st.st_dev;
      probe.inode = st.st_ino;
    }
    ::close(fd);
    probe.created = true;
    probe.existed = false;
    return probe;
  }
  return probe;  // every name is taken: the last one is tested as it is
}

// Deletes the probe only while it is the very file this request made.
void removeProbe(const std::string& path, const Probe& probe) {
  // The probe may have been replaced during the test; a file with another device or inode number
  // is left alone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == probe.device && st.st_ino == probe.inode)
    ::unlink(path.c_str());
}

json::Value resultList(const std::vector<PathCheckResult>& results) {
  json::Array list;
  for (const PathCheckResult& r : results) list.push_back(r.toJson());
  return list;
}

std::string currentDirectory() { return std::filesystem::current_path().string(); }

}  // namespace

json::Value PathCheckResult::toJson() const {
  json::Object o;
  o.append("wildcard", wildcard ? json::Value(*wildcard) : json::Value());
  o.append("path", path);
  o.append("message", message);
  o.append("testfile", testfile);
  o.append("unexpected", unexpected);
  o.append("exists", exists);
  o.append("created", created);
  o.append("read", read);
  o.append("write", write);
  return o;
}

PathCheckResult AccessibilityHandler::checkPath(const std::string& directory,
                                                const std::string& name, const logging::Logger& log,
                                                ProbeFiles* probes) {
  PathCheckResult result;
  result.path = slashes(join(directory, name));
  // For a pattern or an empty name, exists and created speak of the directory; for a plain name,
  // of the file itself.
  const bool directoryOnly = name.empty() || name.find_first_of("*?") != std::string::npos;

  const bool existed = present(directory);
  std::vector<std::string> made;
  if (!existed && !makeDirectories(directory, made)) {
    removeDirectories(made, log);
    return result;
  }
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // A file or a dangling link where the directory should be: nothing is made through it.
    result.unexpected = true;
    result.exists = directoryOnly && existed;
    removeDirectories(made, log);
    return result;
  }

  const Probe probe = makeProbe(directory, name, probes);
  const std::string probePath = join(directory, probe.name);
  struct stat probeStat {};
  // lstat and stat together find a thing that is no regular file: a directory, or a dangling link,
  // which present() sees and stat does not. A link to a regular file counts as a file.
  const bool anything = present(probePath);
  const bool isFile = ::stat(probePath.c_str(), &probeStat) == 0 && S_ISREG(probeStat.st_mode);
  result.testfile = probe.name;
  result.unexpected = anything && !isFile;
  // AT_EACCESS asks for the effective user and group, which count when a file is really opened;
  // without it the real ones would be tested.
  result.read = isFile && ::faccessat(AT_FDCWD, probePath.c_str(), R_OK, AT_EACCESS) == 0;
  result.write = isFile && ::faccessat(AT_FDCWD, probePath.c_str(), W_OK, AT_EACCESS) == 0;
  // The order matters: the name stays registered until the file has been dealt with, and the
  // directories can be removed only once the probe has left them.
  if (probe.created) removeProbe(probePath, probe);
  if (probes && !probe.registered.empty()) probes->remove(probe.registered);
  removeDirectories(made, log);

  if (directoryOnly) {
    result.exists = existed;
    result.created = !made.empty();
  } else {
    result.exists = probe.existed;
    result.created = probe.created;
  }
  return result;
}

std::vector<PathCheckResult> AccessibilityHandler::checkWildcard(
    const std::string& path, const logging::Logger& log, ProbeFiles* probes,
    const std::function<bool()>& cancelled) {
  const std::string given = slashes(path);
  const size_t cut = given.rfind('/');
  const std::string directoryPart = cut == std::string::npos ? "" : given.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? given : given.substr(cut + 1);

  // A watcher of its own that watches nothing and is never compared: only its expansion counts.
  DirectoryWatcher watcher(nullptr, log, FileSystem::native(),
                           Server::isCaseInsensitiveFileSystem());
  std::set<std::string> directories;
  // With no set returned, the first part of the split path is tested instead. A returned set that
  // is empty gives no results and no such fallback.
  if (const std::set<std::string>* found =
          watcher.addWildCardDirectories(directoryPart, nullptr, nullptr, nullptr, std::string()))
    directories = *found;
  else if (std::vector<std::string> parts = watcher.getWildCardParts(directoryPart); !parts.empty())
    directories.insert(parts.front());

  std::vector<PathCheckResult> results;
  for (const std::string& dir : directories) {
    // Zero is a multiple too, so the first look comes before the first test, the next after 64
    // results. A stop returns the results so far, so the caller must ask again whether the client
    // left.
    if (cancelled && results.size() % kCancelCheckEvery == 0 && cancelled()) break;
    PathCheckResult r = checkPath(dir, name, log, probes);
    r.wildcard = given;
    results.push_back(std::move(r));
  }
  return results;
}

// Nothing is tested until waitForUnpause() returns. With a file parameter just that path is
// tested, and section and 1cserver are ignored; otherwise the agent's own configuration file and
// the selected configured paths are.
HttpReply AccessibilityHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  Agent& server = route.initServer();
  server.waitForUnpause(*request);
  std::shared_ptr<RequestParameters> params = parameters();
  try {
    const logging::Logger log = server.logger(kLoggerName);
    const std::optional<std::string> section = params->getText("section");
    const std::optional<std::string> oneCServer = params->getText("1cserver");
    std::optional<std::string> file = params->getText("file");
    const std::string& configPath = server.getConfig();
    ProbeFiles& probes = server.getProbeFiles();
    const std::function<bool()> gone = [&request] { return request->clientLeft(); };
    // Turns the partial list of an interrupted run into an exception, so that no incomplete reply
    // is built from it.
    auto check = [&](const std::string& path) {
      std::vector<PathCheckResult> results = checkWildcard(path, log, &probes, gone);
      if (request->clientLeft()) throw ClientLeft();
      return results;
    };

    if (file) {
      if (file->empty()) throw std::invalid_argument("empty \"file\" parameter");
      const std::string cwd = currentDirectory();
      replaceAll(*file, "${agent-path}", slashes(cwd));
      const bool relative = configPath.empty() || configPath.front() != '/';
      replaceAll(*file, "${agent-config}", slashes(relative ? cwd + "/" + configPath : configPath));
      std::vector<PathCheckResult> results = check(*file);
      return HttpReply::text(200, "application/json", json::toPretty(resultList(results)));
    }

    // a.json gives the directory ".", /a.json gives /, and /etc/agent/a.json gives /etc/agent. The
    // root needs its own case, as the text before its slash is empty.
    const size_t cut = configPath.rfind('/');
    const std::string configDir = cut == std::string::npos ? "."
                                  : cut == 0               ? "/"
                                                           : configPath.substr(0, cut);
    const std::string configName =
        cut == std::string::npos ? configPath : configPath.substr(cut + 1);
    PathCheckResult agentPathTest = checkPath(configDir, configName, log, &probes);

    // The tests read the file as it is now, not the configuration the agent runs with.
    config::ConfigurationManager manager(configPath);
    manager.readConfiguration();
    std::shared_ptr<const config::Configuration> configuration = manager.getConfig();

    json::Array files;
    if (const auto& entries = configuration->getFiles()) {
      for (const auto& entry : *entries) {
        if (!selected(section, entry->getSection()) || !entry->getPaths()) continue;
        for (const std::string& path : *entry->getPaths()) files.push_back(resultList(check(path)));
      }
    }
    json::Array servers;
    if (const auto& entries = configuration->getOneCServers()) {
      for (const auto& entry : *entries) {
        // A server that fails the address test is left out whole; one whose sections are all
        // filtered out still appears, with an empty sections list.
        if (!selected(oneCServer, entry->getAddress())) continue;
        json::Array sections;
        if (const auto& serverFiles = entry->getFiles()) {
          for (const auto& filesEntry : *serverFiles) {
            if (!selected(section, filesEntry->getSection())) continue;
            json::Array results;
            // An entry without paths is still listed, with empty results, unlike in the top-level
            // files loop, which skips it.
            if (const auto& paths = filesEntry->getPaths())
              for (const std::string& path : *paths) results.push_back(resultList(check(path)));
            json::Object tests;
            tests.append("section", filesEntry->getSection()
                                        ? json::Value(*filesEntry->getSection())
                                        : json::Value());
            tests.append("results", std::move(results));
            sections.push_back(std::move(tests));
          }
        }
        json::Object serverTests;
        serverTests.append("server1c",
                           entry->getAddress() ? json::Value(*entry->getAddress()) : json::Value());
        serverTests.append("sections", std::move(sections));
        // This directory goes to checkPath() directly, with no wildcard expansion, so the wildcard
        // field is filled in here.
        if (const auto& logCfgPath = entry->getLogCfgPath()) {
          PathCheckResult r = checkPath(*logCfgPath, "logcfg.xml", log, &probes);
          r.wildcard = slashes(*logCfgPath);
          serverTests.append("logCfgPathTest", r.toJson());
        } else {
          serverTests.append("logCfgPathTest", json::Value());
        }
        servers.push_back(std::move(serverTests));
      }
    }
    json::Object reply;
    reply.append("files", std::move(files));
    reply.append("oneCServers", std::move(servers));
    reply.append("agentPathTest", agentPathTest.toJson());
    return HttpReply::text(200, "application/json", json::toPretty(json::Value(std::move(reply))));
  } catch (const ClientLeft&) {
    throw;  // the tests stopped: the server closes the connection without a reply
  } catch (const std::exception& e) {
    // Reading the configuration or finding the current directory can throw too; the exception's
    // text becomes the reply body.
    return HttpReply::text(500, "text/plain", e.what());
  }
}

}  // namespace zarvent::agent::server::handler
