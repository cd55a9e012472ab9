// The result records of /sessionsinfo: one OneCServerInfo per visited server entry, holding one
// OneCClusterInfo per cluster, each holding one OneCInfoBaseInfo per information base with its
// session maps or the text of its failure. Plain values; the JSON forms keep every member,
// absent ones as null, in the documented order.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "json/Value.h"

namespace zarvent::agent::server::config {
class OneCServerConfig;
class OneCClusterConfig;
class OneCInfoBaseConfig;
}  // namespace zarvent::agent::server::config

namespace zarvent::enterprise {

using Text = std::optional<std::string>;

class OneCInfoBaseInfo {
 public:
  explicit OneCInfoBaseInfo(const agent::server::config::OneCInfoBaseConfig& config);

  const Text& getName() const { return name_; }
  void setName(Text name) { name_ = std::move(name); }
  const std::optional<std::vector<json::Object>>& getSessions() const { return sessions_; }
  void setSessions(std::optional<std::vector<json::Object>> sessions) {
    sessions_ = std::move(sessions);
  }
  const Text& getException() const { return exception_; }
  // The failure's message, or its qualified type name when the message is absent or empty.
  // Nothing changes for a null failure.
  void setException(const std::exception_ptr& failure);

  // {"name":…,"sessions":…,"exception":…}
  json::Object toJson() const;

 private:
  Text name_;
  std::optional<std::vector<json::Object>> sessions_;
  Text exception_;
};

class OneCClusterInfo {
 public:
  explicit OneCClusterInfo(const agent::server::config::OneCClusterConfig& config);

  const Text& getName() const { return name_; }
  void setName(Text name) { name_ = std::move(name); }
  const std::optional<std::vector<OneCInfoBaseInfo>>& getInfoBases() const { return infoBases_; }
  void setInfoBases(std::optional<std::vector<OneCInfoBaseInfo>> bases) {
    infoBases_ = std::move(bases);
  }

  // {"name":…,"bases":…}
  json::Object toJson() const;

 private:
  Text name_;
  std::optional<std::vector<OneCInfoBaseInfo>> infoBases_;
};

class OneCServerInfo {
 public:
  explicit OneCServerInfo(const agent::server::config::OneCServerConfig& config);

  const Text& getAddress() const { return address_; }
  int32_t getPort() const { return port_; }
  const Text& getRasAddress() const { return rasAddress_; }
  int32_t getRasPort() const { return rasPort_; }
  const std::optional<std::vector<OneCClusterInfo>>& getClusters() const { return clusters_; }
  void setClusters(std::optional<std::vector<OneCClusterInfo>> clusters) {
    clusters_ = std::move(clusters);
  }

  // {"address":…,"port":…,"clusters":…,"ras address":…,"ras port":…}
  json::Object toJson() const;

 private:
  Text address_;
  int32_t port_;
  Text rasAddress_;
  int32_t rasPort_;
  std::optional<std::vector<OneCClusterInfo>> clusters_;
};

// The text a failure leaves in "exception" and in a 500 reply: its message, else its qualified
// type name (what() for failures outside the 1C client's family).
std::string failureMessage(const std::exception_ptr& failure);
// The message alone (empty when absent), as a 500 reply carries it.
std::string failureReplyText(const std::exception_ptr& failure);

}  // namespace zarvent::enterprise
