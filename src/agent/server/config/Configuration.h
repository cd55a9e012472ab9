// The root of the agent's configuration: the "files" entries and the "1c servers" entries.
// Built by ConfigurationManager; shared read-only afterwards (handlers read it without a lock,
// a reload replaces the whole object).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/config/FilesConfig.h"
#include "agent/server/config/OneCServerConfig.h"

namespace zarvent::agent::server::config {

class Configuration {
 public:
  const std::optional<std::vector<std::shared_ptr<FilesConfig>>>& getFiles() const {
    return files_;
  }
  const std::optional<std::vector<std::shared_ptr<OneCServerConfig>>>& getOneCServers() const {
    return oneCServers_;
  }
  void setFiles(std::optional<std::vector<std::shared_ptr<FilesConfig>>> files) {
    files_ = std::move(files);
  }
  void setOneCServers(std::optional<std::vector<std::shared_ptr<OneCServerConfig>>> servers) {
    oneCServers_ = std::move(servers);
  }

  // Every files entry that the watchers serve: the root's, then each server's, in file order.
  std::vector<std::shared_ptr<const FilesConfig>> allFilesEntries() const;

  std::string toString() const;

 private:
  std::optional<std::vector<std::shared_ptr<FilesConfig>>> files_;
  std::optional<std::vector<std::shared_ptr<OneCServerConfig>>> oneCServers_;
};

}  // namespace zarvent::agent::server::config
