// The administration service of the RAS stand-in: a world of clusters, the credentials each
// accepts, information bases and their sessions, answering the four requests the agent sends
// with payloads for the negotiated protocol version (3 to 10). Requests and replies are the
// endpoint payloads (marker byte first), read and written with the test's own byte code, never
// with the client's. A test can replace any answer, by request kind and position, with bytes of
// its own, or with silence. Thread-safe: the stand-in's connection threads call answer().
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "v8/ras/RasFixtures.h"

namespace zarvent::testing {

struct RasBaseWorld {
  InfoBaseShortSpec info;
  std::vector<SessionSpec> sessions;
};

struct RasClusterWorld {
  ClusterSpec info;
  // Accepted (login, password) pairs; every other gets "...#CSAuthentication".
  std::set<std::pair<std::string, std::string>> credentials;
  std::vector<RasBaseWorld> bases;
};

// Which protocol versions an ENDPOINT_OPEN may have, and how a refusal reads.
struct RasVersionPolicy {
  std::set<std::string> accepted = {"3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0"};
  // The remote error of a refusal and its message.
  std::string refusalName = "v8.service.UnsupportedService";
  std::optional<std::string> refusalMessage = std::string("unsupported version");
};

// A scripted answer: a whole payload (marker included) or silence.
struct RasAnswer {
  std::optional<std::vector<uint8_t>> payload;  // nullopt: never answer
  bool compressed = true;                       // deflate it on an endpoint with compression
  bool preDeflated = false;  // the payload is deflated already: send it so, with flag 1
  std::optional<std::vector<uint8_t>> rawBytes = std::nullopt;  // sent as they are, unframed
};

class RasAdminService {
 public:
  RasAdminService() = default;

  void addCluster(RasClusterWorld cluster);
  void setVersionPolicy(RasVersionPolicy policy);
  RasVersionPolicy versionPolicy() const;
  // Answer the n-th (from 0) request of `kind` with `answer` instead of the world's reply.
  void script(uint8_t kind, int occurrence, RasAnswer answer);
  // Lays out the world's records as they would be for `version` whatever was negotiated (so a
  // test can send a version-7 cluster list on a version-10 endpoint).
  void forceLayoutVersion(uint8_t kind, int version);

  // The answer to one request payload under `version`; nullopt means no answer at all.
  std::optional<RasAnswer> answer(const std::vector<uint8_t>& payload, int version);

  // The kind bytes of the requests seen, in order, and the (login, password) pairs tried.
  std::vector<uint8_t> requestKinds() const;
  std::vector<std::pair<std::string, std::string>> authentications() const;

  // Builders of payloads for scripted answers.
  static std::vector<uint8_t> messagePayload(const RasBytes& message);  // 01 + message
  static std::vector<uint8_t> voidPayload();                            // 00
  // FF + error name, message, no frames, then the causes (outermost first) the same way.
  static std::vector<uint8_t> errorPayload(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& chain);
  // The same error without the FF marker, as DISCONNECT and ENDPOINT_FAILURE carry it.
  static std::vector<uint8_t> remoteError(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& chain);

 private:
  std::vector<uint8_t> reply(const std::vector<uint8_t>& payload, int version);
  const RasClusterWorld* cluster(uint64_t msb, uint64_t lsb) const;

  mutable std::mutex lock_;
  std::vector<RasClusterWorld> clusters_;
  RasVersionPolicy policy_;
  std::map<std::pair<uint8_t, int>, RasAnswer> scripts_;
  std::map<uint8_t, int> forcedVersion_;
  std::map<uint8_t, int> seen_;
  std::vector<uint8_t> kinds_;
  std::vector<std::pair<std::string, std::string>> authentications_;
};

}  // namespace zarvent::testing
