// One cluster of a configured 1C server ("clusters" entry): its name at the RAS, the
// administrators to authenticate with and the information bases to ask about. The server link
// points back at the owning server entry and owns nothing. Held by shared_ptr (the bases link
// back to it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/server/config/OneCInfoBaseConfig.h"
#include "enterprise/OneCCredentials.h"

namespace zarvent::agent::server::config {

class OneCServerConfig;

class OneCClusterConfig : public std::enable_shared_from_this<OneCClusterConfig> {
 public:
  using Text = std::optional<std::string>;
  using Credentials = enterprise::OneCCredentials;

  OneCClusterConfig();

  const Text& getName() const { return name_; }
  const Text& getAddress() const { return address_; }
  int32_t getPort() const { return port_; }
  // "id" when set, else the name.
  Text getId() const { return id_ ? id_ : name_; }
  const Text& getOwnId() const { return id_; }
  const std::optional<std::vector<std::shared_ptr<OneCServerConfig>>>& getServers() const {
    return servers_;
  }
  // A set (no two equal credentials) that always holds the empty credential, in the iteration
  // order of the agent's hashed credential set.
  const std::vector<Credentials>& getAdministrators() const { return administrators_; }
  const std::optional<std::vector<std::shared_ptr<OneCInfoBaseConfig>>>& getInfoBases() const {
    return infoBases_;
  }

  void setName(Text name) { name_ = std::move(name); }
  void setAddress(Text address) { address_ = std::move(address); }
  void setPort(int32_t port) { port_ = port; }
  void setId(Text id) { id_ = std::move(id); }
  void setServers(std::optional<std::vector<std::shared_ptr<OneCServerConfig>>> servers) {
    servers_ = std::move(servers);
  }
  // Stores the set (an empty one for none) and adds the empty credential to it.
  void setAdministrators(std::optional<std::vector<Credentials>> administrators);
  // Stores the list and links every base back to this cluster.
  void setInfoBases(std::optional<std::vector<std::shared_ptr<OneCInfoBaseConfig>>> infoBases);

  std::shared_ptr<const OneCServerConfig> getServer() const { return server_.lock(); }
  void setServer(std::weak_ptr<const OneCServerConfig> server) { server_ = std::move(server); }

 private:
  Text name_;
  Text address_;
  int32_t port_ = 1541;
  Text id_;
  std::optional<std::vector<std::shared_ptr<OneCServerConfig>>> servers_;
  std::vector<Credentials> administrators_;
  std::optional<std::vector<std::shared_ptr<OneCInfoBaseConfig>>> infoBases_;
  std::weak_ptr<const OneCServerConfig> server_;
};

}  // namespace zarvent::agent::server::config
