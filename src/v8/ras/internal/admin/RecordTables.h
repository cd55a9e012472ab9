// The descriptor tables of the administration records, and thin typed accessors for the fields
// the agent reads. To add a record kind: write its table in RecordTables.cpp (one row per field,
// in wire order) and a function here that returns it; the reply table (ReplyTable.cpp) then
// names it for the reply kinds that carry it.
#pragma once

#include <optional>
#include <string>

#include "v8/ras/internal/admin/RecordTable.h"

namespace zarvent::v8::ras::internal::admin {

// Sessions and their licenses.
const RecordDescriptor& sessionInfoRecord();
const RecordDescriptor& licenseInfoRecord();
// Clusters, cluster managers and cluster services.
const RecordDescriptor& clusterInfoRecord();
const RecordDescriptor& clusterManagerInfoRecord();
const RecordDescriptor& clusterServiceInfoRecord();
// Information bases, short and full.
const RecordDescriptor& infoBaseInfoShortRecord();
const RecordDescriptor& infoBaseInfoRecord();

// Object locks.
const RecordDescriptor& objectLockRecord();
// Working processes and working servers with their port ranges.
const RecordDescriptor& workingProcessInfoRecord();
const RecordDescriptor& workingServerInfoRecord();
const RecordDescriptor& portRangeInfoRecord();
// Connections, short and full.
const RecordDescriptor& infoBaseConnectionShortRecord();
const RecordDescriptor& infoBaseConnectionInfoRecord();
// Security profiles and the six access lists of a profile.
const RecordDescriptor& securityProfileRecord();
const RecordDescriptor& securityProfileAddInRecord();
const RecordDescriptor& securityProfileApplicationRecord();
const RecordDescriptor& securityProfileCOMClassRecord();
const RecordDescriptor& securityProfileExternalModuleRecord();
const RecordDescriptor& securityProfileInternetResourceRecord();
const RecordDescriptor& securityProfileVirtualDirectoryRecord();
// Administrators of the agent or of a cluster.
const RecordDescriptor& regUserInfoRecord();
// Resource consumption counters, limits and counter values.
const RecordDescriptor& resourceConsumptionCounterRecord();
const RecordDescriptor& resourceConsumptionLimitRecord();
const RecordDescriptor& resourceConsumptionCounterValueRecord();
// Assignment rules.
const RecordDescriptor& assignmentRuleInfoRecord();

// Every descriptor above, for checks that walk them all.
std::vector<const RecordDescriptor*> allRecordDescriptors();

// A session record (ISessionInfo).
struct SessionInfo {
  static const core::UUID& getSid(const Record& r);
  static std::optional<std::string> getDbProcInfo(const Record& r);
  static std::optional<std::string> getUserName(const Record& r);
};

// A cluster record (IClusterInfo).
struct ClusterInfo {
  static const core::UUID& getClusterId(const Record& r);
  static std::optional<std::string> getName(const Record& r);
};

// A short information-base record (IInfoBaseInfoShort).
struct InfoBaseInfoShort {
  static const core::UUID& getInfoBaseId(const Record& r);
  static std::optional<std::string> getName(const Record& r);
  static std::optional<std::string> getDescr(const Record& r);
};

}  // namespace zarvent::v8::ras::internal::admin
