// Opens the administration service "v8.service.Admin.Cluster" on a started V8 connection,
// offering "10.0" down to "3.0", and hands out its proxy; a second request for the proxy gets
// the same one. The connection must outlive the manager.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "v8/ras/admin/IAgentAdminConnection.h"
#include "v8/ras/swp/V8Connection.h"

namespace zarvent::v8::ras::internal::admin {

class AdministrationServiceManager {
 public:
  static constexpr const char* kServiceName = "v8.service.Admin.Cluster";

  AdministrationServiceManager(std::shared_ptr<ras::swp::V8Connection> connection,
                               std::optional<std::string> encoding)
      : connection_(std::move(connection)), encoding_(std::move(encoding)) {}

  std::shared_ptr<ras::admin::IAgentAdminConnection> getAgentAdminConnection();

  static const std::vector<std::string>& versions();

 private:
  std::mutex lock_;
  std::shared_ptr<ras::swp::V8Connection> connection_;
  std::optional<std::string> encoding_;
  std::shared_ptr<ras::admin::IAgentAdminConnection> proxy_;
};

}  // namespace zarvent::v8::ras::internal::admin
