// One information base of a configured 1C cluster ("bases" entry). Its cluster link points back
// at the owning cluster entry and owns nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zarvent::agent::server::config {

class OneCClusterConfig;

class OneCInfoBaseConfig {
 public:
  using Text = std::optional<std::string>;

  const Text& getName() const { return name_; }
  void setName(Text name) { name_ = std::move(name); }
  // "id" when set (also when empty), else the name.
  Text getId() const { return id_ ? id_ : name_; }
  const Text& getOwnId() const { return id_; }
  void setId(Text id) { id_ = std::move(id); }

  std::shared_ptr<const OneCClusterConfig> getCluster() const { return cluster_.lock(); }
  void setCluster(std::weak_ptr<const OneCClusterConfig> cluster) { cluster_ = std::move(cluster); }

 private:
  Text name_;
  Text id_;
  std::weak_ptr<const OneCClusterConfig> cluster_;
};

}  // namespace zarvent::agent::server::config
