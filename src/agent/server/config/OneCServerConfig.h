// One configured 1C server ("1c servers" entry): where its RAS listens, its own files entries
// and the clusters that /sessionsinfo asks about. Held by shared_ptr (its clusters link back).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/config/FilesConfig.h"
#include "agent/server/config/OneCClusterConfig.h"
#include "enterprise/OneCCredentials.h"

namespace zarvent::agent::server::config {

class OneCServerConfig : public std::enable_shared_from_this<OneCServerConfig> {
 public:
  using Credentials = enterprise::OneCCredentials;

  const Text& getAddress() const { return address_; }
  int32_t getPort() const { return port_; }
  int32_t getRasPort() const { return rasPort_; }
  const Text& getRasAddress() const { return rasAddress_; }
  bool isCentral() const { return central_; }
  const Text& getLogCfgPath() const { return logCfgPath_; }
  const std::optional<std::vector<std::shared_ptr<FilesConfig>>>& getFiles() const {
    return files_;
  }
  const std::optional<std::vector<Credentials>>& getAdministrators() const {
    return administrators_;
  }
  const std::optional<std::vector<std::shared_ptr<OneCClusterConfig>>>& getClusters() const {
    return clusters_;
  }
  // "id" when set (also when empty), else address ("null" when none) + ":" + port.
  std::string getId() const;
  const Text& getOwnId() const { return id_; }

  // Stores the address; a server without RAS address takes it as its RAS address too.
  void setAddress(Text address);
  void setPort(int32_t port) { port_ = port; }
  void setRasPort(int32_t rasPort) { rasPort_ = rasPort; }
  void setRasAddress(Text rasAddress) { rasAddress_ = std::move(rasAddress); }
  void setCentral(bool central) { central_ = central; }
  void setLogCfgPath(Text logCfgPath) { logCfgPath_ = std::move(logCfgPath); }
  void setFiles(std::optional<std::vector<std::shared_ptr<FilesConfig>>> files) {
    files_ = std::move(files);
  }
  void setAdministrators(std::optional<std::vector<Credentials>> administrators) {
    administrators_ = std::move(administrators);
  }
  // Stores the list and links every cluster back to this server.
  void setClusters(std::optional<std::vector<std::shared_ptr<OneCClusterConfig>>> clusters);
  void setId(Text id) { id_ = std::move(id); }

 private:
  Text address_;
  int32_t port_ = 0;
  int32_t rasPort_ = 0;
  Text rasAddress_;
  bool central_ = false;
  Text logCfgPath_;
  std::optional<std::vector<std::shared_ptr<FilesConfig>>> files_;
  std::optional<std::vector<Credentials>> administrators_;
  std::optional<std::vector<std::shared_ptr<OneCClusterConfig>>> clusters_;
  Text id_;
};

}  // namespace zarvent::agent::server::config
