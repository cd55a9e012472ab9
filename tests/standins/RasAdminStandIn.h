// The administration service of the RAS stand-in as one RasStandIn script: the handshake (or a
// scripted failure of it), ENDPOINT_OPEN by the version policy of its RasAdminService (acked
// with "endpoint.encoding" = "deflate" unless switched off), and every ENDPOINT_MESSAGE request
// answered by the service for the negotiated version. Keeps the opened versions and the requests
// as the service saw them (inflated) besides the stand-in's own transcripts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/RasAdminService.h"
#include "standins/RasStandIn.h"

namespace zarvent::testing {

class RasAdminStandIn {
 public:
  enum class Handshake {
    Ack,         // CONNECT_ACK
    Close,       // close the socket on CONNECT
    Disconnect,  // answer CONNECT with DISCONNECT
    Silent,      // never answer CONNECT
  };

  // `service` must outlive the stand-in.
  explicit RasAdminStandIn(RasAdminService& service);

  int port() const { return ras_->port(); }
  void setHandshake(Handshake handshake) { handshake_ = handshake; }
  void setCompression(bool on) { compression_ = on; }

  int connections() const { return static_cast<int>(ras_->accepted()); }
  // The version of every ENDPOINT_OPEN, in arrival order over all connections.
  std::vector<std::string> openedVersions() const;
  // Every byte connection `n` (from 0) sent, and whether it ended with EOF.
  std::vector<uint8_t> received(int n) const { return ras_->transcript(n)->allBytes(); }
  bool sawEof(int n) const { return ras_->transcript(n)->sawEof(); }
  // The request payloads as the service saw them (inflated), with the frame flag of each.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> requests() const;
  // Waits until every connection's script has ended; false on time-out.
  bool waitForClosed(std::chrono::milliseconds timeout) const {
    return ras_->waitForScripts(timeout);
  }

  // Raw deflate (no header) of `bytes`.
  static std::vector<uint8_t> deflate(const std::vector<uint8_t>& bytes) {
    return test::wire::deflateRaw(bytes);
  }

 private:
  void serve(test::StandInConnection& c);

  RasAdminService& service_;
  std::atomic<Handshake> handshake_{Handshake::Ack};
  std::atomic<bool> compression_{true};
  mutable std::mutex lock_;
  std::vector<std::string> versions_;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> requests_;
  std::unique_ptr<test::RasStandIn> ras_;  // last: its scripts use the members above
};

}  // namespace zarvent::testing
