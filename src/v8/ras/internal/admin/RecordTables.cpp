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

std::vector<const RecordDescriptor*> allRecordDescriptors() {
  return {&sessionInfoRecord(),        &licenseInfoRecord(),        &clusterInfoRecord(),
          &clusterManagerInfoRecord(), &clusterServiceInfoRecord(), &infoBaseInfoShortRecord(),
          &infoBaseInfoRecord()};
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
