#include "agent/server/config/OneCClusterConfig.h"

#include <algorithm>

namespace zarvent::agent::server::config {

namespace {

// The iteration order of a hashed set with the usual growth (16 buckets, doubled past a load of
// three quarters, hash spread by its upper half): by bucket, then by insertion.
std::vector<enterprise::OneCCredentials> hashSetOrder(std::vector<enterprise::OneCCredentials> in) {
  size_t buckets = 16;
  while (in.size() > buckets * 3 / 4) buckets *= 2;
  auto bucket = [&](const enterprise::OneCCredentials& c) {
    auto h = static_cast<uint32_t>(c.hashCode());
    return (h ^ (h >> 16)) & (buckets - 1);
  };
  std::stable_sort(in.begin(), in.end(),
                   [&](const auto& a, const auto& b) { return bucket(a) < bucket(b); });
  return in;
}

}  // namespace

OneCClusterConfig::OneCClusterConfig() : administrators_{Credentials()} {}

void OneCClusterConfig::setAdministrators(std::optional<std::vector<Credentials>> administrators) {
  std::vector<Credentials> set;
  auto add = [&](const Credentials& c) {
    if (std::find(set.begin(), set.end(), c) == set.end()) set.push_back(c);
  };
  if (administrators)
    for (const auto& c : *administrators) add(c);
  add(Credentials());
  administrators_ = hashSetOrder(std::move(set));
}

void OneCClusterConfig::setInfoBases(
    std::optional<std::vector<std::shared_ptr<OneCInfoBaseConfig>>> infoBases) {
  infoBases_ = std::move(infoBases);
  if (!infoBases_) return;
  std::weak_ptr<const OneCClusterConfig> self = weak_from_this();
  for (const auto& base : *infoBases_)
    if (base) base->setCluster(self);
}

}  // namespace zarvent::agent::server::config
