// Test worlds for the administration protocol: sessions, licenses, clusters and information
// bases as plain values, their wire bodies for a protocol version (written with RasBytes, not
// with the client's code), and the JSON the client must make of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Value.h"
#include "v8/ras/RasBytes.h"

namespace zarvent::testing {

struct Uuid128 {
  uint64_t msb = 0;
  uint64_t lsb = 0;
  std::string text() const;
};

struct LicenseSpec {
  std::optional<std::string> fullName = "file.lic";
  std::optional<std::string> fullPresentation = "full presentation";
  bool issuedByServer = true;
  int32_t licenseType = 1;
  int32_t maxUsersAll = 500;
  int32_t maxUsersCur = 50;
  bool net = false;
  std::optional<std::string> rmngrAddress = "rmngr";
  std::optional<std::string> rmngrPid = "4242";
  int32_t rmngrPort = 1541;
  std::optional<std::string> series = "8100000001";
  std::optional<std::string> shortPresentation = std::nullopt;
};

// Every session property; distinct values so a swapped field shows.
struct SessionSpec {
  Uuid128 sid{0x1111111122223333, 0x4444555555555555};
  std::optional<std::string> appId = "1CV8C";
  int32_t blockedByDbms = 1, blockedByLs = 2;
  int64_t bytesAll = 3, bytesLast5Min = 4;
  int32_t callsAll = -1;
  int64_t callsLast5Min = 6;
  Uuid128 connectionId{0xaaaaaaaabbbbcccc, 0xddddeeeeeeeeeeee};
  int64_t dbmsBytesAll = 7, dbmsBytesLast5Min = 8;
  std::optional<std::string> dbProcInfo = "57";
  int32_t dbProcTook = 9;
  int64_t dbProcTookAt = 638397072000000;  // 2024-01-01 12:00 wall clock
  int32_t durationAll = 10, durationAllDbms = 11, durationCurrent = 12, durationCurrentDbms = 13;
  int64_t durationLast5Min = 14, durationLast5MinDbms = 15;
  std::optional<std::string> host = "host1";
  Uuid128 infoBaseId{0x0123456789abcdef, 0xfedcba9876543210};
  int64_t lastActiveAt = 0;  // no date: the instant 0
  bool hibernate = true;
  int32_t passiveSessionHibernateTime = 16, hibernateSessionTerminateTime = 17;
  std::vector<LicenseSpec> licenses = {LicenseSpec{}};
  std::optional<std::string> locale = "ru_RU";
  Uuid128 workingProcessId{0x9999999988887777, 0x6666555544443333};
  int32_t sessionId = 18;
  int64_t startedAt = 638397072000000;
  std::optional<std::string> userName = "Иванов";
  int64_t memoryCurrent = 19, memoryLast5Min = 20, memoryTotal = 21, readBytesCurrent = 22,
          readBytesLast5Min = 23, readBytesTotal = 24, writeBytesCurrent = 25,
          writeBytesLast5Min = 26, writeBytesTotal = 27;
  int32_t durationCurrentService = 28;
  int64_t durationLast5MinService = 29;
  int32_t durationAllService = 30;
  std::optional<std::string> currentServiceName = "svc";
  int64_t cpuTimeCurrent = 31, cpuTimeLast5Min = 32, cpuTimeAll = 33;
  std::optional<std::string> dataSeparation = "sep";
  std::optional<std::string> clientIPAddress = "10.0.0.1";
};

struct ClusterSpec {
  Uuid128 clusterId{0x00112233445566aa, 0x8899aabbccddeeff};
  int32_t expirationTimeout = 60;
  std::optional<std::string> hostName = "srv";
  int32_t lifeTimeLimit = 0;
  uint16_t mainPort = 1541;
  int32_t maxMemorySize = 0, maxMemoryTimeLimit = 0;
  std::optional<std::string> name = "Main";
  int32_t securityLevel = 0, sessionFaultToleranceLevel = 0, loadBalancingMode = 0,
          clusterRecyclingErrorsCountThreshold = 0;
  bool clusterRecyclingKillProblemProcesses = true;
  bool clusterRecyclingKillByMemoryWithDump = true;
};

struct InfoBaseShortSpec {
  Uuid128 infoBaseId{0x5555555566667777, 0x88889999aaaabbbb};
  std::optional<std::string> descr = "description";
  std::optional<std::string> name = "base";
};

void appendLicense(RasBytes& out, const LicenseSpec& l);
void appendSession(RasBytes& out, const SessionSpec& s, int version);
void appendCluster(RasBytes& out, const ClusterSpec& c, int version);
void appendInfoBaseShort(RasBytes& out, const InfoBaseShortSpec& b);

// Kind byte, count and records.
RasBytes sessionsReply(const std::vector<SessionSpec>& sessions, int version);
RasBytes clustersReply(const std::vector<ClusterSpec>& clusters, int version);
RasBytes infoBasesShortReply(const std::vector<InfoBaseShortSpec>& bases);

// The JSON object of a session as decoded under `version` (defaults for fields not on the
// wire); dates as milliseconds under the process's current TZ.
json::Object expectedSessionJson(const SessionSpec& s, int version);
json::Object expectedLicenseJson(const LicenseSpec& l);

}  // namespace zarvent::testing
