// Where a V8 connection goes: host and port (TLS is never asked for by the agent).
#pragma once

#include <cstdint>
#include <string>

namespace zarvent::v8::ras::client {

class V8ConnectionContext {
 public:
  V8ConnectionContext(std::string hostName, int32_t port, bool tlsRequired = false)
      : hostName_(std::move(hostName)), port_(port), tlsRequired_(tlsRequired) {}
  const std::string& getHostName() const { return hostName_; }
  int32_t getPort() const { return port_; }
  bool isTlsRequired() const { return tlsRequired_; }

 private:
  std::string hostName_;
  int32_t port_;
  bool tlsRequired_;
};

}  // namespace zarvent::v8::ras::client
