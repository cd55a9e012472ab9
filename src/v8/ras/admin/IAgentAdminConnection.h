// The typed client of the cluster administration service "v8.service.Admin.Cluster": the four
// operations the agent uses. Each call blocks until the server answers; failures are
// AgentAdminException (and subclasses) or IllegalStateException "out of lifecycle", never a
// V8ServiceException. One connection is used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "v8/core/UUID.h"
#include "v8/ras/internal/admin/RecordTable.h"

namespace zarvent::v8::ras::admin {

using internal::admin::RecordList;

class IAgentAdminConnection {
 public:
  virtual ~IAgentAdminConnection() = default;
  // ClusterInfo records in the server's order.
  virtual RecordList getClusters() = 0;
  // Returns when the server accepted the credential; the reply itself is not examined.
  virtual void authenticate(const core::UUID& clusterId, const std::optional<std::string>& userName,
                            const std::optional<std::string>& password) = 0;
  // InfoBaseInfoShort records.
  virtual RecordList getInfoBasesShort(const core::UUID& clusterId) = 0;
  // SessionInfo records.
  virtual RecordList getInfoBaseSessions(const core::UUID& clusterId,
                                         const core::UUID& infoBaseId) = 0;
};

}  // namespace zarvent::v8::ras::admin
