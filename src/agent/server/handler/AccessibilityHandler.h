// Route "/accessibility": tells whether the agent can reach, read and write every directory the
// configuration names (the files paths, with their wildcards expanded, each server's "logcfg
// path" and the configuration file's own directory), or the one path "file" names. Each test
// creates what it needs (missing directory levels, a probe file) and removes exactly what it
// created, so the tree is left as it was. Replies are indented JSON; failures 500 plain text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/ProbeFiles.h"
#include "agent/server/handler/DefaultResponder.h"
#include "agent/server/logging/Logger.h"
#include "json/Value.h"

namespace zarvent::agent::server::handler {

// The test of one directory, or of one file name in it.
struct PathCheckResult {
  std::optional<std::string> wildcard;  // the path as given; none for the configuration file
  std::string path;                     // the directory, "/" and the tested name
  std::string message;                  // always empty here
  std::string testfile;                 // the probe's name; empty when none was made
  bool unexpected = false;              // something of the wrong kind is at the tested place
  bool exists = false;                  // the place was there before the test
  bool created = false;                 // the test created the directory or the probe
  bool read = false;                    // the probe is a regular file the agent may read
  bool write = false;                   // ... and may write

  json::Value toJson() const;
};

class AccessibilityHandler : public GetPostResponder {
 public:
  using GetPostResponder::GetPostResponder;
  HttpReply get(const RouteResource& route, const RequestPtr& request) override;

  // One result per directory that the directory part of `path` selects, in path order.
  // `log` receives the warnings about test directories that could not be removed again.
  // `probes` (when given) hears of every probe file before it is made and after it is removed.
  // `cancelled`, asked between directories, ends the tests early: the results so far are kept.
  static std::vector<PathCheckResult> checkWildcard(const std::string& path,
                                                    const logging::Logger& log,
                                                    ProbeFiles* probes = nullptr,
                                                    const std::function<bool()>& cancelled = {});
  static PathCheckResult checkPath(const std::string& directory, const std::string& name,
                                   const logging::Logger& log, ProbeFiles* probes = nullptr);
};

}  // namespace zarvent::agent::server::handler
