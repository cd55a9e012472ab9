#include "agent/server/config/OneCServerConfig.h"

namespace zarvent::agent::server::config {

std::string OneCServerConfig::getId() const {
  if (id_) return *id_;
  return (address_ ? *address_ : std::string("null")) + ":" + std::to_string(port_);
}

void OneCServerConfig::setAddress(Text address) {
  address_ = std::move(address);
  if (!rasAddress_) rasAddress_ = address_;
}

void OneCServerConfig::setClusters(
    std::optional<std::vector<std::shared_ptr<OneCClusterConfig>>> clusters) {
  clusters_ = std::move(clusters);
  if (!clusters_) return;
  std::weak_ptr<const OneCServerConfig> self = weak_from_this();
  for (const auto& cluster : *clusters_)
    if (cluster) cluster->setServer(self);
}

}  // namespace zarvent::agent::server::config
