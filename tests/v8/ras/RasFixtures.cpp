#include "v8/ras/RasFixtures.h"

#include <cstdio>
#include <ctime>

namespace zarvent::testing {

namespace {

json::Value text(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

// The test's own reading of a 1C date, via timegm and the zone offset, so the client's code is
// not checked against itself.
long long millis(int64_t ticks) {
  if (ticks < 1) return 0;
  int64_t local = (ticks - 621355968000000LL) / 10;
  time_t seconds = static_cast<time_t>(local / 1000);
  struct tm parts {};
  localtime_r(&seconds, &parts);
  return local - static_cast<int64_t>(parts.tm_gmtoff) * 1000;
}

}  // namespace

std::string Uuid128::text() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(msb >> 32),
                static_cast<unsigned>((msb >> 16) & 0xFFFF), static_cast<unsigned>(msb & 0xFFFF),
                static_cast<unsigned>(lsb >> 48),
                static_cast<unsigned long long>(lsb & 0xFFFFFFFFFFFFULL));
  return buf;
}

void appendLicense(RasBytes& o, const LicenseSpec& l) {
  o.str(l.fullName).str(l.fullPresentation).boolean(l.issuedByServer).i32(l.licenseType);
  o.i32(l.maxUsersAll).i32(l.maxUsersCur).boolean(l.net).str(l.rmngrAddress).str(l.rmngrPid);
  o.i32(l.rmngrPort).str(l.series).str(l.shortPresentation);
}

void appendSession(RasBytes& o, const SessionSpec& s, int version) {
  o.uuid(s.sid.msb, s.sid.lsb).str(s.appId).i32(s.blockedByDbms).i32(s.blockedByLs);
  o.i64(s.bytesAll).i64(s.bytesLast5Min).i32(s.callsAll).i64(s.callsLast5Min);
  o.uuid(s.connectionId.msb, s.connectionId.lsb).i64(s.dbmsBytesAll).i64(s.dbmsBytesLast5Min);
  o.str(s.dbProcInfo).i32(s.dbProcTook).i64(s.dbProcTookAt).i32(s.durationAll);
  o.i32(s.durationAllDbms).i32(s.durationCurrent).i32(s.durationCurrentDbms);
  o.i64(s.durationLast5Min).i64(s.durationLast5MinDbms).str(s.host);
  o.uuid(s.infoBaseId.msb, s.infoBaseId.lsb).i64(s.lastActiveAt).boolean(s.hibernate);
  o.i32(s.passiveSessionHibernateTime).i32(s.hibernateSessionTerminateTime);
  o.size(static_cast<uint32_t>(s.licenses.size()));
  for (const LicenseSpec& l : s.licenses) appendLicense(o, l);
  o.str(s.locale).uuid(s.workingProcessId.msb, s.workingProcessId.lsb).i32(s.sessionId);
  o.i64(s.startedAt).str(s.userName);
  if (version >= 4) {
    for (int64_t v :
         {s.memoryCurrent, s.memoryLast5Min, s.memoryTotal, s.readBytesCurrent, s.readBytesLast5Min,
          s.readBytesTotal, s.writeBytesCurrent, s.writeBytesLast5Min, s.writeBytesTotal}) {
      o.i64(v);
    }
  }
  if (version >= 5) {
    o.i32(s.durationCurrentService).i64(s.durationLast5MinService).i32(s.durationAllService);
    o.str(s.currentServiceName);
  }
  if (version >= 6) o.i64(s.cpuTimeCurrent).i64(s.cpuTimeLast5Min).i64(s.cpuTimeAll);
  if (version >= 7) o.str(s.dataSeparation);
  if (version >= 10) o.str(s.clientIPAddress);
}

void appendCluster(RasBytes& o, const ClusterSpec& c, int version) {
  o.uuid(c.clusterId.msb, c.clusterId.lsb).i32(c.expirationTimeout).str(c.hostName);
  o.i32(c.lifeTimeLimit).be(c.mainPort, 2).i32(c.maxMemorySize).i32(c.maxMemoryTimeLimit);
  o.str(c.name).i32(c.securityLevel).i32(c.sessionFaultToleranceLevel).i32(c.loadBalancingMode);
  o.i32(c.clusterRecyclingErrorsCountThreshold).boolean(c.clusterRecyclingKillProblemProcesses);
  if (version >= 8) o.boolean(c.clusterRecyclingKillByMemoryWithDump);
}

void appendInfoBaseShort(RasBytes& o, const InfoBaseShortSpec& b) {
  o.uuid(b.infoBaseId.msb, b.infoBaseId.lsb).str(b.descr).str(b.name);
}

RasBytes sessionsReply(const std::vector<SessionSpec>& sessions, int version) {
  RasBytes o;
  o.u8(68).size(static_cast<uint32_t>(sessions.size()));
  for (const SessionSpec& s : sessions) appendSession(o, s, version);
  return o;
}

RasBytes clustersReply(const std::vector<ClusterSpec>& clusters, int version) {
  RasBytes o;
  o.u8(12).size(static_cast<uint32_t>(clusters.size()));
  for (const ClusterSpec& c : clusters) appendCluster(o, c, version);
  return o;
}

RasBytes infoBasesShortReply(const std::vector<InfoBaseShortSpec>& bases) {
  RasBytes o;
  o.u8(43).size(static_cast<uint32_t>(bases.size()));
  for (const InfoBaseShortSpec& b : bases) appendInfoBaseShort(o, b);
  return o;
}

json::Object expectedLicenseJson(const LicenseSpec& l) {
  json::Object o;
  o.set("fullName", text(l.fullName));
  o.set("fullPresentation", text(l.fullPresentation));
  o.set("issuedByServer", l.issuedByServer);
  o.set("licenseType", l.licenseType);
  o.set("maxUsersAll", l.maxUsersAll);
  o.set("maxUsersCur", l.maxUsersCur);
  o.set("net", l.net);
  o.set("rmngrAddress", text(l.rmngrAddress));
  o.set("rmngrPid", text(l.rmngrPid));
  o.set("rmngrPort", l.rmngrPort);
  o.set("series", text(l.series));
  o.set("shortPresentation", text(l.shortPresentation));
  return o;
}

json::Object expectedSessionJson(const SessionSpec& s, int v) {
  auto i64 = [](int64_t x) { return json::Value(static_cast<long long>(x)); };
  auto gated = [&](int since, int64_t x) { return v >= since ? i64(x) : i64(0); };
  auto gatedText = [&](int since, const std::optional<std::string>& x) {
    return v >= since ? text(x) : json::Value();
  };
  json::Object o;
  o.set("sid", s.sid.text());
  o.set("appId", text(s.appId));
  o.set("blockedByDbms", s.blockedByDbms);
  o.set("blockedByLs", s.blockedByLs);
  o.set("bytesAll", i64(s.bytesAll));
  o.set("bytesLast5Min", i64(s.bytesLast5Min));
  o.set("callsAll", s.callsAll);
  o.set("callsLast5Min", i64(s.callsLast5Min));
  o.set("connectionId", s.connectionId.text());
  o.set("dbmsBytesAll", i64(s.dbmsBytesAll));
  o.set("dbmsBytesLast5Min", i64(s.dbmsBytesLast5Min));
  o.set("dbProcInfo", text(s.dbProcInfo));
  o.set("dbProcTook", s.dbProcTook);
  o.set("dbProcTookAt", millis(s.dbProcTookAt));
  o.set("durationAll", s.durationAll);
  o.set("durationAllDbms", s.durationAllDbms);
  o.set("durationCurrent", s.durationCurrent);
  o.set("durationCurrentDbms", s.durationCurrentDbms);
  o.set("durationLast5Min", i64(s.durationLast5Min));
  o.set("durationLast5MinDbms", i64(s.durationLast5MinDbms));
  o.set("host", text(s.host));
  o.set("infoBaseId", s.infoBaseId.text());
  o.set("lastActiveAt", millis(s.lastActiveAt));
  json::Array licenses;
  for (const LicenseSpec& l : s.licenses) licenses.emplace_back(expectedLicenseJson(l));
  o.set("licenses", std::move(licenses));
  o.set("locale", text(s.locale));
  o.set("workingProcessId", s.workingProcessId.text());
  o.set("sessionId", s.sessionId);
  o.set("startedAt", millis(s.startedAt));
  o.set("userName", text(s.userName));
  o.set("hibernate", s.hibernate);
  o.set("passiveSessionHibernateTime", s.passiveSessionHibernateTime);
  o.set("hibernateSessionTerminationTime", s.hibernateSessionTerminateTime);
  o.set("memoryCurrent", gated(4, s.memoryCurrent));
  o.set("memoryLast5Min", gated(4, s.memoryLast5Min));
  o.set("memoryTotal", gated(4, s.memoryTotal));
  o.set("readBytesCurrent", gated(4, s.readBytesCurrent));
  o.set("readBytesLast5Min", gated(4, s.readBytesLast5Min));
  o.set("readBytesTotal", gated(4, s.readBytesTotal));
  o.set("writeBytesCurrent", gated(4, s.writeBytesCurrent));
  o.set("writeBytesLast5Min", gated(4, s.writeBytesLast5Min));
  o.set("writeBytesTotal", gated(4, s.writeBytesTotal));
  o.set("durationCurrentService", gated(5, s.durationCurrentService));
  o.set("durationLast5MinService", gated(5, s.durationLast5MinService));
  o.set("durationAllService", gated(5, s.durationAllService));
  o.set("currentServiceName", gatedText(5, s.currentServiceName));
  o.set("cpuTimeCurrent", gated(6, s.cpuTimeCurrent));
  o.set("cpuTimeLast5Min", gated(6, s.cpuTimeLast5Min));
  o.set("cpuTimeAll", gated(6, s.cpuTimeAll));
  o.set("dataSeparation", gatedText(7, s.dataSeparation));
  o.set("clientIPAddress", gatedText(10, s.clientIPAddress));
  return o;
}

}  // namespace zarvent::testing
