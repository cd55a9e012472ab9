/*
 * Answers administration requests from clusters, bases and sessions held in memory. answer() notes
 * the request's kind and its position among requests of that kind, then returns a scripted answer
 * if there is one, or else lets reply() decode the ids, look up the cluster and encode the result.
 * The methods that set up or read this state take lock_, and the private reply() and cluster()
 * rely on answer() holding it. A request that ends too early makes Reader throw, and the exception
 * leaves through answer() to the connection's script.
 */
#include "standins/RasAdminService.h"

#include <stdexcept>

namespace zarvent::testing {

namespace {

// A forward reader of request bodies.
struct Reader {
  // Refers to the request without copying it, so the payload must outlive the reader.
  const std::vector<uint8_t>& bytes;
  size_t at = 0;

  uint8_t u8() {
    if (at >= bytes.size()) throw std::runtime_error("short request");
    return bytes[at++];
  }
  // The most significant byte comes first.
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | u8();
    return v;
  }
  // Bit 0x80 of the first byte means null. Otherwise its low six bits start the length, and bit
  // 0x40 says that groups of seven more bits follow, lowest first. A length of 100 arrives as 0x64
  // 0x01: 0x24 gives 36 and the next byte adds 1 << 6.
  std::optional<std::string> str() {
    uint8_t first = u8();
    if (first & 0x80) return std::nullopt;
    uint32_t n = first & 0x3F;
    if (first & 0x40) {
      int shift = 6;
      uint8_t b;
      do {
        b = u8();
        n |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
      } while (b & 0x80);
    }
    // Checked before the iterators are formed, since a length taken from the request may point
    // past the end.
    if (at + n > bytes.size()) throw std::runtime_error("short string");
    std::string s(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
    return s;
  }
};

}  // namespace

void RasAdminService::addCluster(RasClusterWorld cluster) {
  std::lock_guard hold(lock_);
  clusters_.push_back(std::move(cluster));
}

void RasAdminService::setVersionPolicy(RasVersionPolicy policy) {
  std::lock_guard hold(lock_);
  policy_ = std::move(policy);
}

// Returns a copy, so the caller can go on using it without the lock.
RasVersionPolicy RasAdminService::versionPolicy() const {
  std::lock_guard hold(lock_);
  return policy_;
}

// A second script for the same kind and occurrence replaces the first.
void RasAdminService::script(uint8_t kind, int occurrence, RasAnswer answer) {
  std::lock_guard hold(lock_);
  scripts_[{kind, occurrence}] = std::move(answer);
}

void RasAdminService::forceLayoutVersion(uint8_t kind, int version) {
  std::lock_guard hold(lock_);
  forcedVersion_[kind] = version;
}

std::vector<uint8_t> RasAdminService::requestKinds() const {
  std::lock_guard hold(lock_);
  return kinds_;
}

std::vector<std::pair<std::string, std::string>> RasAdminService::authentications() const {
  std::lock_guard hold(lock_);
  return authentications_;
}

std::vector<uint8_t> RasAdminService::messagePayload(const RasBytes& message) {
  std::vector<uint8_t> out;
  out.reserve(message.bytes.size() + 1);
  out.push_back(1);
  for (uint8_t b : message.bytes) out.push_back(b);
  return out;
}

std::vector<uint8_t> RasAdminService::voidPayload() { return {0}; }

// Each error is written as name, message and a frame count of zero. The next cause begins where
// the closing byte stands, so the chain needs no count.
std::vector<uint8_t> RasAdminService::remoteError(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& chain) {
  RasBytes b;
  for (const auto& [name, message] : chain) b.str(name).str(message).size(0);
  b.u8(0x80);  // no further cause
  return b.bytes;
}

std::vector<uint8_t> RasAdminService::errorPayload(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& chain) {
  std::vector<uint8_t> out{0xFF};
  for (uint8_t b : remoteError(chain)) out.push_back(b);
  return out;
}

// The pointer goes into clusters_, where addCluster() may move the elements, so it is good only
// while lock_ is held.
const RasClusterWorld* RasAdminService::cluster(uint64_t msb, uint64_t lsb) const {
  for (const RasClusterWorld& c : clusters_) {
    if (c.info.clusterId.msb == msb && c.info.clusterId.lsb == lsb) return &c;
  }
  return nullptr;
}

std::optional<RasAnswer> RasAdminService::answer(const std::vector<uint8_t>& payload, int version) {
  std::lock_guard hold(lock_);
  // A payload that is too short or has another marker is filed under 0xFF. It is still recorded
  // and can be scripted under that kind.
  uint8_t kind = payload.size() >= 2 && payload[0] == 1 ? payload[1] : 0xFF;
  kinds_.push_back(kind);
  // Occurrences count from 0 for each kind, across all connections that share this service.
  int occurrence = seen_[kind]++;
  // A scripted request never reaches reply(), so a scripted authentication leaves no entry in
  // authentications_.
  if (auto it = scripts_.find({kind, occurrence}); it != scripts_.end()) {
    if (!it->second.payload) return std::nullopt;
    return it->second;
  }
  RasAnswer a;
  a.payload = reply(payload, version);
  return a;
}

// Runs with lock_ held by answer(). The mutex is not recursive, so calling a public locking method
// from here would deadlock.
std::vector<uint8_t> RasAdminService::reply(const std::vector<uint8_t>& payload, int version) {
  if (payload.size() < 2 || payload[0] != 1) {
    return errorPayload({{"swp.Format", std::string("not an administration message")}});
  }
  uint8_t kind = payload[1];
  if (auto it = forcedVersion_.find(kind); it != forcedVersion_.end()) version = it->second;
  // Starts at 2, past the marker and the kind.
  Reader in{payload, 2};
  auto notFound = [](const char* code, std::string message) {
    return errorPayload({{std::string("v8.service.Admin.Cluster#") + code, std::move(message)}});
  };
  switch (kind) {
    case 0x0B: {  // clusters
      std::vector<ClusterSpec> list;
      for (const RasClusterWorld& c : clusters_) list.push_back(c.info);
      return messagePayload(clustersReply(list, version));
    }
    case 0x09: {  // authenticate
      // Declarators are initialised from left to right, so msb surely takes the first eight bytes.
      uint64_t msb = in.u64(), lsb = in.u64();
      std::string login = in.str().value_or("<null>");
      std::string password = in.str().value_or("<null>");
      // Recorded before the checks, so refused logins and unknown clusters show up as well.
      authentications_.emplace_back(login, password);
      const RasClusterWorld* c = cluster(msb, lsb);
      if (!c) return notFound("ClusterNotFound", "Кластер не найден");
      if (!c->credentials.count({login, password})) {
        return notFound("CSAuthentication", "Администратор кластера не аутентифицирован");
      }
      return voidPayload();
    }
    // No login state is kept: the list is given whether or not an authentication came before.
    case 0x2A: {  // short information bases
      uint64_t msb = in.u64(), lsb = in.u64();
      const RasClusterWorld* c = cluster(msb, lsb);
      if (!c) return notFound("ClusterNotFound", "Кластер не найден");
      std::vector<InfoBaseShortSpec> list;
      for (const RasBaseWorld& b : c->bases) list.push_back(b.info);
      return messagePayload(infoBasesShortReply(list));
    }
    case 0x43: {  // sessions of a base
      uint64_t msb = in.u64(), lsb = in.u64();
      uint64_t bmsb = in.u64(), blsb = in.u64();
      const RasClusterWorld* c = cluster(msb, lsb);
      if (!c) return notFound("ClusterNotFound", "Кластер не найден");
      // The base is sought only within the named cluster, so a base id that belongs to another
      // cluster is not found.
      for (const RasBaseWorld& b : c->bases) {
        if (b.info.infoBaseId.msb == bmsb && b.info.infoBaseId.lsb == blsb) {
          return messagePayload(sessionsReply(b.sessions, version));
        }
      }
      return notFound("InfoBaseNotFound", "Информационная база не найдена");
    }
    default:
      return errorPayload(
          {{"v8.service.Admin.Cluster#BadRequest", std::string("unknown request")}});
  }
}

}  // namespace zarvent::testing
