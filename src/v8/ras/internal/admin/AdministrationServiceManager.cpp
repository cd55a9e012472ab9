/*
 * Starts the administration service on first request and keeps its proxy for later ones. If
 * startService() throws, proxy_ stays empty and the next call tries again.
 */
#include "v8/ras/internal/admin/AdministrationServiceManager.h"

#include "v8/ras/internal/admin/AgentAdminConnectionProxy.h"

namespace zarvent::v8::ras::internal::admin {

// Must agree with the list in AgentAdminConnectionProxy::FormatFactory::createFormat(), which
// throws for a version it does not list.
const std::vector<std::string>& AdministrationServiceManager::versions() {
  static const std::vector<std::string> kVersions = {"3.0", "4.0", "5.0", "6.0",
                                                     "7.0", "8.0", "9.0", "10.0"};
  return kVersions;
}

std::shared_ptr<ras::admin::IAgentAdminConnection>
AdministrationServiceManager::getAgentAdminConnection() {
  std::lock_guard hold(lock_);
  if (!proxy_) {
    auto transport = connection_->startService(kServiceName, versions(), encoding_,
                                               AgentAdminConnectionProxy::FormatFactory::shared());
    proxy_ = std::make_shared<AgentAdminConnectionProxy>(std::move(transport));
  }
  return proxy_;
}

}  // namespace zarvent::v8::ras::internal::admin
