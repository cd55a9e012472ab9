#include "v8/ras/internal/admin/RecordTables.h"

namespace zarvent::v8::ras::internal::admin {

namespace {

using K = WireKind;
using D = Default;

// One row: name, kind, wire position, text position, first version, default, JSON name.
FieldDescriptor F(std::string_view name, WireKind kind, int wire, int text, int since = 3,
                  Default byDefault = Default::Zero, std::string_view json = {}) {
  FieldDescriptor f;
  f.name = name;
  f.kind = kind;
  f.wire = wire;
  f.text = text;
  f.since = since;
  f.byDefault = byDefault;
  f.json = json;
  return f;
}

FieldDescriptor hidden(FieldDescriptor f) {
  f.hidden = true;
  return f;
}

FieldDescriptor list(std::string_view name, const RecordDescriptor& element, int wire, int text,
                     int since = 3) {
  FieldDescriptor f = F(name, K::RecordList, wire, text, since);
  f.nested = &element;
  return f;
}

FieldDescriptor ownList(FieldDescriptor f) {
  f.ownEmptyList = true;
  return f;
}

}  // namespace

const RecordDescriptor& licenseInfoRecord() {
  static const RecordDescriptor kRecord("LicenseInfo",
                                        {
                                            F("fullName", K::String, 1, 1),
                                            F("fullPresentation", K::String, 2, 2),
                                            F("issuedByServer", K::Bool, 3, 3),
                                            F("licenseType", K::I32, 4, 4),
                                            F("maxUsersAll", K::I32, 5, 5),
                                            F("maxUsersCur", K::I32, 6, 6),
                                            F("net", K::Bool, 7, 7),
                                            F("rmngrAddress", K::String, 8, 8),
                                            F("rmngrPid", K::String, 9, 9),
                                            F("rmngrPort", K::I32, 10, 10),
                                            F("series", K::String, 11, 11),
                                            F("shortPresentation", K::String, 12, 12),
                                        });
  return kRecord;
}

const RecordDescriptor& sessionInfoRecord() {
  static const RecordDescriptor kRecord(
      "SessionInfo", {
                         F("sid", K::Uuid, 1, 1),
                         F("appId", K::String, 2, 2),
                         F("blockedByDbms", K::I32, 3, 3),
                         F("blockedByLs", K::I32, 4, 4),
                         F("bytesAll", K::I64, 5, 5),
                         F("bytesLast5Min", K::I64, 6, 6),
                         F("callsAll", K::I32, 7, 7),
                         F("callsLast5Min", K::I64, 8, 8),
                         F("connectionId", K::Uuid, 9, 9),
                         F("dbmsBytesAll", K::I64, 10, 10),
                         F("dbmsBytesLast5Min", K::I64, 11, 11),
                         F("dbProcInfo", K::String, 12, 12),
                         F("dbProcTook", K::I32, 13, 13),
                         F("dbProcTookAt", K::Date, 14, 14),
                         F("durationAll", K::I32, 15, 15),
                         F("durationAllDbms", K::I32, 16, 16),
                         F("durationCurrent", K::I32, 17, 17),
                         F("durationCurrentDbms", K::I32, 18, 18),
                         F("durationLast5Min", K::I64, 19, 19),
                         F("durationLast5MinDbms", K::I64, 20, 20),
                         F("host", K::String, 21, 21),
                         F("infoBaseId", K::Uuid, 22, 22),
                         F("lastActiveAt", K::Date, 23, 23),
                         F("hibernate", K::Bool, 24, 30),
                         F("passiveSessionHibernateTime", K::I32, 25, 31),
                         F("hibernateSessionTerminateTime", K::I32, 26, 32, 3, D::Zero,
                           "hibernateSessionTerminationTime"),
                         list("licenses", licenseInfoRecord(), 27, 24),
                         F("locale", K::String, 28, 25),
                         F("workingProcessId", K::Uuid, 29, 26),
                         F("sessionId", K::I32, 30, 27),
                         F("startedAt", K::Date, 31, 28),
                         F("userName", K::String, 32, 29),
                         F("memoryCurrent", K::I64, 33, 33, 4),
                         F("memoryLast5Min", K::I64, 34, 34, 4),
                         F("memoryTotal", K::I64, 35, 35, 4),
                         F("readBytesCurrent", K::I64, 36, 36, 4),
                         F("readBytesLast5Min", K::I64, 37, 37, 4),
                         F("readBytesTotal", K::I64, 38, 38, 4),
                         F("writeBytesCurrent", K::I64, 39, 39, 4),
                         F("writeBytesLast5Min", K::I64, 40, 40, 4),
                         F("writeBytesTotal", K::I64, 41, 41, 4),
                         F("durationCurrentService", K::I32, 42, 42, 5),
                         F("durationLast5MinService", K::I64, 43, 43, 5),
                         F("durationAllService", K::I32, 44, 44, 5),
                         F("currentServiceName", K::String, 45, 45, 5, D::Absent),
                         F("cpuTimeCurrent", K::I64, 46, 46, 6),
                         F("cpuTimeLast5Min", K::I64, 47, 47, 6),
                         F("cpuTimeAll", K::I64, 48, 48, 6),
                         F("dataSeparation", K::String, 49, 49, 7, D::Absent),
                         F("clientIPAddress", K::String, 50, 50, 10, D::Absent),
                     });
  return kRecord;
}

const RecordDescriptor& clusterInfoRecord() {
  static const RecordDescriptor kRecord(
      "ClusterInfo", {
                         F("clusterId", K::Uuid, 1, 1),
                         F("expirationTimeout", K::I32, 2, 2),
                         F("hostName", K::String, 3, 3),
                         F("lifeTimeLimit", K::I32, 4, 4),
                         F("mainPort", K::U16, 5, 5),
                         F("maxMemorySize", K::I32, 6, 6),
                         F("maxMemoryTimeLimit", K::I32, 7, 7),
                         F("name", K::String, 8, 8),
                         F("securityLevel", K::I32, 9, 9),
                         F("sessionFaultToleranceLevel", K::I32, 10, 10),
                         F("loadBalancingMode", K::I32, 11, 11),
                         F("clusterRecyclingErrorsCountThreshold", K::I32, 12, 12),
                         F("clusterRecyclingKillProblemProcesses", K::Bool, 13, 13),
                         F("clusterRecyclingKillByMemoryWithDump", K::Bool, 14, 14, 8, D::False),
                     });
  return kRecord;
}

const RecordDescriptor& clusterManagerInfoRecord() {
  static const RecordDescriptor kRecord("ClusterManagerInfo", {
                                                                  F("managerId", K::Uuid, 1, 1),
                                                                  F("descr", K::String, 2, 2),
                                                                  F("hostName", K::String, 3, 3),
                                                                  F("mainManager", K::I32, 4, 4),
                                                                  F("mainPort", K::U16, 5, 5),
                                                                  F("pid", K::String, 6, 6),
                                                              });
  return kRecord;
}

const RecordDescriptor& clusterServiceInfoRecord() {
  static const RecordDescriptor kRecord("ClusterServiceInfo",
                                        {
                                            F("name", K::String, 1, 1),
                                            F("descr", K::String, 2, 2),
                                            F("mainOnly", K::I32, 3, 3),
                                            ownList(F("clusterManagerIds", K::UuidList, 4, 4)),
                                        });
  return kRecord;
}

const RecordDescriptor& infoBaseInfoShortRecord() {
  static const RecordDescriptor kRecord("InfoBaseInfoShort", {
                                                                 F("infoBaseId", K::Uuid, 1, 1),
                                                                 F("descr", K::String, 2, 3),
                                                                 F("name", K::String, 3, 2),
                                                             });
  return kRecord;
}

const RecordDescriptor& infoBaseInfoRecord() {
  static const RecordDescriptor kRecord(
      "InfoBaseInfo", {
                          F("infoBaseId", K::Uuid, 1, 1),
                          F("dateOffset", K::I32, 2, 12),
                          F("dbms", K::String, 3, 3),
                          F("dbName", K::String, 4, 4),
                          hidden(F("dbPassword", K::String, 5, 5)),
                          F("dbServerName", K::String, 6, 6),
                          F("dbUser", K::String, 7, 7),
                          F("deniedFrom", K::Date, 8, 8),
                          F("deniedMessage", K::String, 9, 9),
                          F("deniedParameter", K::String, 10, 10),
                          F("deniedTo", K::Date, 11, 11),
                          F("descr", K::String, 12, 23),
                          F("locale", K::String, 13, 13),
                          F("name", K::String, 14, 2),
                          hidden(F("permissionCode", K::String, 15, 14)),
                          F("scheduledJobsDenied", K::Bool, 16, 15),
                          F("securityLevel", K::I32, 17, 16),
                          F("sessionsDenied", K::Bool, 18, 17),
                          F("licenseDistributionAllowed", K::I32, 19, 18),
                          F("externalSessionManagerConnectionString", K::String, 20, 19),
                          F("externalSessionManagerRequired", K::Bool, 21, 20),
                          F("securirtyProfile", K::String, 22, 21),
                          F("safeModeSecurirtyProfile", K::String, 23, 22),
                          F("reserveWorkingProcesses", K::Bool, 24, 24, 9, D::False),
                      });
  return kRecord;
}

const RecordDescriptor& objectLockRecord() {
  static const RecordDescriptor kRecord("ObjectLock", {
                                                          F("connectionId", K::Uuid, 1, 1),
                                                          F("lockDescr", K::String, 2, 2),
                                                          F("lockedAt", K::Date, 3, 3),
                                                          F("object", K::Uuid, 4, 4),
                                                          F("sid", K::Uuid, 5, 5),
                                                      });
  return kRecord;
}

const RecordDescriptor& workingProcessInfoRecord() {
  static const RecordDescriptor kRecord("WorkingProcessInfo",
                                        {
                                            F("processId", K::Uuid, 1, 1),
                                            F("avgBackCallTime", K::Double, 2, 2),
                                            F("avgCallTime", K::Double, 3, 3),
                                            F("avgDBCallTime", K::Double, 4, 4),
                                            F("avgLockCallTime", K::Double, 5, 5),
                                            F("avgServerCallTime", K::Double, 6, 6),
                                            F("avgThreads", K::Double, 7, 7),
                                            F("capacity", K::I32, 8, 8),
                                            F("connections", K::I32, 9, 9),
                                            F("hostName", K::String, 10, 10),
                                            F("enable", K::Bool, 11, 11),
                                            list("licenses", licenseInfoRecord(), 12, 12),
                                            F("mainPort", K::U16, 13, 13),
                                            F("memoryExcessTime", K::I32AsI64, 14, 14),
                                            F("memorySize", K::I32, 15, 15),
                                            F("pid", K::String, 16, 16),
                                            F("running", K::I32, 17, 17),
                                            F("selectionSize", K::I32, 18, 18),
                                            F("startedAt", K::Date, 19, 19),
                                            F("use", K::I32, 20, 20),
                                            F("availablePerfomance", K::I32, 21, 21),
                                            F("reserve", K::Bool, 22, 22, 9, D::False),
                                        });
  return kRecord;
}

// The high bound travels first; the text form names the low bound first.
const RecordDescriptor& portRangeInfoRecord() {
  static const RecordDescriptor kRecord("PortRangeInfo", {
                                                             F("highBound", K::U16, 1, 2),
                                                             F("lowBound", K::U16, 2, 1),
                                                         });
  return kRecord;
}

// The two safe limits travel right after mainServer but print after the port ranges.
const RecordDescriptor& workingServerInfoRecord() {
  static const RecordDescriptor kRecord(
      "WorkingServerInfo",
      {
          F("workingServerId", K::Uuid, 1, 1),
          F("hostName", K::String, 2, 2),
          F("mainPort", K::U16, 3, 3),
          F("name", K::String, 4, 4),
          F("mainServer", K::Bool, 5, 5),
          F("safeWorkingProcessesMemoryLimit", K::I64, 6, 12),
          F("safeCallMemoryLimit", K::I64, 7, 13),
          F("infoBasesPerWorkingProcessLimit", K::I32, 8, 6),
          F("workingProcessMemoryLimit", K::I64, 9, 7),
          F("connectionsPerWorkingProcessLimit", K::I32, 10, 8),
          F("clusterMainPort", K::U16, 11, 9),
          F("dedicatedManagers", K::Bool, 12, 10),
          list("portRanges", portRangeInfoRecord(), 13, 11),
          F("criticalProcessesTotalMemory", K::I64, 14, 14, 8),
          F("temporaryAllowedProcessesTotalMemory", K::I64, 15, 15, 8),
          F("temporaryAllowedProcessesTotalMemoryTimeLimit", K::I64, 16, 16, 8),
      });
  return kRecord;
}

const RecordDescriptor& infoBaseConnectionShortRecord() {
  static const RecordDescriptor kRecord("InfoBaseConnectionShort",
                                        {
                                            F("infoBaseConnectionId", K::Uuid, 1, 1),
                                            F("application", K::String, 2, 2),
                                            F("blockedByLs", K::I32, 3, 3),
                                            F("connectedAt", K::Date, 4, 4),
                                            F("connId", K::I32, 5, 5),
                                            F("host", K::String, 6, 6),
                                            F("infoBaseId", K::Uuid, 7, 7),
                                            F("workingProcessId", K::Uuid, 8, 8),
                                            F("sessionNumber", K::I32, 9, 9),
                                        });
  return kRecord;
}

const RecordDescriptor& infoBaseConnectionInfoRecord() {
  static const RecordDescriptor kRecord("InfoBaseConnectionInfo",
                                        {
                                            F("infoBaseConnectionId", K::Uuid, 1, 1),
                                            F("appId", K::String, 2, 2),
                                            F("blockedByDbms", K::I32, 3, 3),
                                            F("bytesAll", K::I64, 4, 4),
                                            F("bytesLast5Min", K::I64, 5, 5),
                                            F("callsAll", K::I64Low32, 6, 6),
                                            F("callsLast5Min", K::I64, 7, 7),
                                            F("connectedAt", K::Date, 8, 8),
                                            F("connId", K::I32, 9, 9),
                                            F("dbConnMode", K::I32, 10, 10),
                                            F("dbmsBytesAll", K::I64, 11, 11),
                                            F("dbmsBytesLast5Min", K::I64, 12, 12),
                                            F("dbProcInfo", K::String, 13, 13),
                                            F("dbProcTook", K::I32, 14, 14),
                                            F("dbProcTookAt", K::Date, 15, 15),
                                            F("durationAll", K::I32, 16, 16),
                                            F("durationAllDbms", K::I32, 17, 17),
                                            F("durationCurrent", K::I32, 18, 18),
                                            F("durationCurrentDbms", K::I32, 19, 19),
                                            F("durationLast5Min", K::I64, 20, 20),
                                            F("durationLast5MinDbms", K::I64, 21, 21),
                                            F("hostName", K::String, 22, 22),
                                            F("ibConnMode", K::I32, 23, 23),
                                            F("threadMode", K::I32, 24, 24),
                                            F("userName", K::String, 25, 25),
                                            F("memoryCurrent", K::I64, 26, 26, 4),
                                            F("memoryLast5Min", K::I64, 27, 27, 4),
                                            F("memoryTotal", K::I64, 28, 28, 4),
                                            F("readBytesCurrent", K::I64, 29, 29, 4),
                                            F("readBytesLast5Min", K::I64, 30, 30, 4),
                                            F("readBytesTotal", K::I64, 31, 31, 4),
                                            F("writeBytesCurrent", K::I64, 32, 32, 4),
                                            F("writeBytesLast5Min", K::I64, 33, 33, 4),
                                            F("writeBytesTotal", K::I64, 34, 34, 4),
                                        });
  return kRecord;
}

// Below version 9 the privileged-mode roles are the empty text, not absent.
const RecordDescriptor& securityProfileRecord() {
  static const RecordDescriptor kRecord(
      "SecurityProfile", {
                             F("spName", K::String, 1, 1),
                             F("descr", K::String, 2, 2),
                             F("fileSystemFullAccess", K::Bool, 3, 3),
                             F("comUseFullAccess", K::Bool, 4, 4),
                             F("addInUseFullAccess", K::Bool, 5, 5),
                             F("externalAppFullAccess", K::Bool, 6, 6),
                             F("internetUseFullAccess", K::Bool, 7, 7),
                             F("safeModeProfile", K::Bool, 8, 8),
                             F("privilegedModeInSafeModeAllowed", K::Bool, 9, 9),
                             F("unsafeExternalModuleFullAccess", K::Bool, 10, 10),
                             F("cryptographyAllowed", K::Bool, 11, 11),
                             F("rightExtension", K::Bool, 12, 12),
                             F("rightExtensionDefinitionRoles", K::String, 13, 13),
                             F("allModulesExtension", K::Bool, 14, 14),
                             F("modulesAvailableForExtension", K::String, 15, 15),
                             F("modulesNotAvailableForExtension", K::String, 16, 16),
                             F("privilegedModeRoles", K::String, 17, 17, 9, D::Empty),
                         });
  return kRecord;
}

const RecordDescriptor& securityProfileAddInRecord() {
  static const RecordDescriptor kRecord("SecurityProfileAddIn", {
                                                                    F("spName", K::String, 1, 1),
                                                                    F("name", K::String, 2, 2),
                                                                    F("addInHash", K::String, 3, 3),
                                                                    F("descr", K::String, 4, 4),
                                                                });
  return kRecord;
}

const RecordDescriptor& securityProfileApplicationRecord() {
  static const RecordDescriptor kRecord("SecurityProfileApplication",
                                        {
                                            F("spName", K::String, 1, 1),
                                            F("name", K::String, 2, 2),
                                            F("commandWild", K::String, 3, 3),
                                            F("descr", K::String, 4, 4),
                                        });
  return kRecord;
}

// objectUuid is a text as sent, never parsed as a UUID.
const RecordDescriptor& securityProfileCOMClassRecord() {
  static const RecordDescriptor kRecord("SecurityProfileCOMClass",
                                        {
                                            F("spName", K::String, 1, 1),
                                            F("name", K::String, 2, 2),
                                            F("fileName", K::String, 3, 3),
                                            F("objectUuid", K::String, 4, 4),
                                            F("computerName", K::String, 5, 5),
                                            F("descr", K::String, 6, 6),
                                        });
  return kRecord;
}

const RecordDescriptor& securityProfileExternalModuleRecord() {
  static const RecordDescriptor kRecord("SecurityProfileExternalModule",
                                        {
                                            F("spName", K::String, 1, 1),
                                            F("name", K::String, 2, 2),
                                            F("moduleHash", K::String, 3, 3),
                                            F("descr", K::String, 4, 4),
                                        });
  return kRecord;
}

const RecordDescriptor& securityProfileInternetResourceRecord() {
  static const RecordDescriptor kRecord("SecurityProfileInternetResource",
                                        {
                                            F("spName", K::String, 1, 1),
                                            F("name", K::String, 2, 2),
                                            F("address", K::String, 3, 3),
                                            F("port", K::I32, 4, 4),
                                            F("protocol", K::String, 5, 5),
                                            F("descr", K::String, 6, 6),
                                        });
  return kRecord;
}

const RecordDescriptor& securityProfileVirtualDirectoryRecord() {
  static const RecordDescriptor kRecord("SecurityProfileVirtualDirectory",
                                        {
                                            F("spName", K::String, 1, 1),
                                            F("alias", K::String, 2, 2),
                                            F("physicalPath", K::String, 3, 3),
                                            F("allowedRead", K::Bool, 4, 4),
                                            F("allowedWrite", K::Bool, 5, 5),
                                            F("descr", K::String, 6, 6),
                                        });
  return kRecord;
}

// The password is held as received and never printed.
const RecordDescriptor& regUserInfoRecord() {
  static const RecordDescriptor kRecord("RegUserInfo", {
                                                           F("name", K::String, 1, 1),
                                                           F("descr", K::String, 2, 2),
                                                           hidden(F("password", K::String, 3, 3)),
                                                           F("passwordAuthAllowed", K::Bool, 4, 4),
                                                           F("sysAuthAllowed", K::Bool, 5, 5),
                                                           F("sysUserName", K::String, 6, 6),
                                                       });
  return kRecord;
}

// The description travels last and prints second.
const RecordDescriptor& resourceConsumptionCounterRecord() {
  static const RecordDescriptor kRecord("ResourceConsumptionCounter",
                                        {
                                            F("name", K::String, 1, 1),
                                            F("collectionTime", K::I64, 2, 3),
                                            F("group", K::I8, 3, 4),
                                            F("filterType", K::I8, 4, 5),
                                            F("filterValue", K::String, 5, 6),
                                            F("analyzeDuration", K::Bool, 6, 7),
                                            F("analyzeCpuTime", K::Bool, 7, 8),
                                            F("analyzeMemory", K::Bool, 8, 9),
                                            F("analyzeReadBytes", K::Bool, 9, 10),
                                            F("analyzeWriteBytes", K::Bool, 10, 11),
                                            F("analyzeDurationDbms", K::Bool, 11, 12),
                                            F("analyzeDbmsBytes", K::Bool, 12, 13),
                                            F("analyzeDurationService", K::Bool, 13, 14),
                                            F("analyzeCalls", K::Bool, 14, 15),
                                            F("analyzeActiveSessionCount", K::Bool, 15, 16),
                                            F("analyzeSessionCount", K::Bool, 16, 17),
                                            F("description", K::String, 17, 2),
                                        });
  return kRecord;
}

// The measures travel as duration, cpu, dbms duration, service duration, memory, read, write,
// dbms bytes, calls, active sessions, sessions, and print in the counter flags' order.
const RecordDescriptor& resourceConsumptionLimitRecord() {
  static const RecordDescriptor kRecord("ResourceConsumptionLimit",
                                        {
                                            F("name", K::String, 1, 1),
                                            F("counter", K::String, 2, 3),
                                            F("action", K::U8, 3, 4),
                                            F("duration", K::I64, 4, 5),
                                            F("cpuTime", K::I64, 5, 6),
                                            F("durationDbms", K::I64, 6, 10),
                                            F("durationService", K::I64, 7, 12),
                                            F("memory", K::I64, 8, 7),
                                            F("readBytes", K::I64, 9, 8),
                                            F("writeBytes", K::I64, 10, 9),
                                            F("dbmsBytes", K::I64, 11, 11),
                                            F("calls", K::I64, 12, 13),
                                            F("activeSessionCount", K::I64, 13, 14),
                                            F("sessionCount", K::I64, 14, 15),
                                            F("message", K::String, 15, 16),
                                            F("description", K::String, 16, 2),
                                        });
  return kRecord;
}

const RecordDescriptor& resourceConsumptionCounterValueRecord() {
  static const RecordDescriptor kRecord("ResourceConsumptionCounterValue",
                                        {
                                            F("object", K::String, 1, 1),
                                            F("collectionTime", K::I64, 2, 2),
                                            F("duration", K::I64, 3, 3),
                                            F("cpuTime", K::I64, 4, 4),
                                            F("durationDbms", K::I64, 5, 8),
                                            F("durationService", K::I64, 6, 10),
                                            F("memory", K::I64, 7, 5),
                                            F("readBytes", K::I64, 8, 6),
                                            F("writeBytes", K::I64, 9, 7),
                                            F("dbmsBytes", K::I64, 10, 9),
                                            F("calls", K::I64, 11, 11),
                                            F("activeSessionCount", K::I64, 12, 12),
                                            F("sessionCount", K::I64, 13, 13),
                                            F("time", K::Date, 14, 14, 8, D::None),
                                        });
  return kRecord;
}

const RecordDescriptor& assignmentRuleInfoRecord() {
  static const RecordDescriptor kRecord("AssignmentRuleInfo",
                                        {
                                            F("assignmentRuleId", K::Uuid, 1, 1),
                                            F("objectType", K::String, 2, 2),
                                            F("infoBaseName", K::String, 3, 3),
                                            F("ruleType", K::I32, 4, 4),
                                            F("applicationExt", K::String, 5, 5),
                                            F("priority", K::I32, 6, 6),
                                        });
  return kRecord;
}

std::vector<const RecordDescriptor*> allRecordDescriptors() {
  return {&sessionInfoRecord(),
          &licenseInfoRecord(),
          &clusterInfoRecord(),
          &clusterManagerInfoRecord(),
          &clusterServiceInfoRecord(),
          &infoBaseInfoShortRecord(),
          &infoBaseInfoRecord(),
          &objectLockRecord(),
          &workingProcessInfoRecord(),
          &portRangeInfoRecord(),
          &workingServerInfoRecord(),
          &infoBaseConnectionShortRecord(),
          &infoBaseConnectionInfoRecord(),
          &securityProfileRecord(),
          &securityProfileAddInRecord(),
          &securityProfileApplicationRecord(),
          &securityProfileCOMClassRecord(),
          &securityProfileExternalModuleRecord(),
          &securityProfileInternetResourceRecord(),
          &securityProfileVirtualDirectoryRecord(),
          &regUserInfoRecord(),
          &resourceConsumptionCounterRecord(),
          &resourceConsumptionLimitRecord(),
          &resourceConsumptionCounterValueRecord(),
          &assignmentRuleInfoRecord()};
}

const core::UUID& SessionInfo::getSid(const Record& r) { return r.uuid(0); }
std::optional<std::string> SessionInfo::getDbProcInfo(const Record& r) {
  static const size_t kField = sessionInfoRecord().indexOf("dbProcInfo");
  return r.text(kField);
}
std::optional<std::string> SessionInfo::getUserName(const Record& r) {
  static const size_t kField = sessionInfoRecord().indexOf("userName");
  return r.text(kField);
}

const core::UUID& ClusterInfo::getClusterId(const Record& r) { return r.uuid(0); }
std::optional<std::string> ClusterInfo::getName(const Record& r) {
  static const size_t kField = clusterInfoRecord().indexOf("name");
  return r.text(kField);
}

const core::UUID& InfoBaseInfoShort::getInfoBaseId(const Record& r) { return r.uuid(0); }
std::optional<std::string> InfoBaseInfoShort::getName(const Record& r) {
  static const size_t kField = infoBaseInfoShortRecord().indexOf("name");
  return r.text(kField);
}
std::optional<std::string> InfoBaseInfoShort::getDescr(const Record& r) {
  static const size_t kField = infoBaseInfoShortRecord().indexOf("descr");
  return r.text(kField);
}

}  // namespace zarvent::v8::ras::internal::admin
