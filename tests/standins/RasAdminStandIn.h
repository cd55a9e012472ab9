// A RAS server of our own for end-to-end tests: listens on 127.0.0.1 on a free port and speaks
// the service wire (preamble, frames, CONNECT/CONNECT_ACK, ENDPOINT_OPEN with the version policy
// of its RasAdminService, ENDPOINT_MESSAGE with raw deflate) with a small codec of its own that
// shares nothing with the client. Each accepted connection runs on a thread of its own; every
// byte received is kept. The destructor closes every socket and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/RasAdminService.h"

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
  ~RasAdminStandIn();
  RasAdminStandIn(const RasAdminStandIn&) = delete;
  RasAdminStandIn& operator=(const RasAdminStandIn&) = delete;

  int port() const { return port_; }
  void setHandshake(Handshake handshake) { handshake_ = handshake; }
  // Whether ENDPOINT_OPEN_ACK names "endpoint.encoding" = "deflate" (default yes).
  void setCompression(bool on) { compression_ = on; }

  int connections() const;
  // The version of every ENDPOINT_OPEN, in arrival order over all connections.
  std::vector<std::string> openedVersions() const;
  // Every byte connection `n` (from 0) sent, and whether it ended with EOF.
  std::vector<uint8_t> received(int n) const;
  bool sawEof(int n) const;
  // The request payloads as the service saw them (inflated), with the frame flag of each.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> requests() const;
  // Waits until `n` connections have ended (EOF or error); false on time-out.
  bool waitForClosed(int n, std::chrono::milliseconds timeout) const;

  // Raw deflate (no header) of `bytes`.
  static std::vector<uint8_t> deflate(const std::vector<uint8_t>& bytes);

 private:
  struct Peer {
    int fd = -1;
    std::thread thread;
    std::vector<uint8_t> received;
    bool eof = false;
    bool ended = false;
  };

  void acceptLoop();
  void serve(size_t index);

  RasAdminService& service_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<Handshake> handshake_{Handshake::Ack};
  std::atomic<bool> compression_{true};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::vector<std::string> versions_;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> requests_;
};

}  // namespace zarvent::testing
