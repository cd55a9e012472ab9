// Helpers of the connection tests: an endpoint format that carries raw bytes, counters of the
// process's threads and descriptors, and a future's failure as text.
#pragma once

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ThreadCount.h"
#include "v8/core/Timer.h"
#include "v8/swp/Connector.h"
#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/endpoints/ServiceWireEndpoint.h"

namespace zarvent::v8::swp::test {

struct RawMessage : endpoints::IServiceWireEndpointMessage {
  explicit RawMessage(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  std::vector<uint8_t> bytes;
};

class RawFormat : public endpoints::IServiceWireEndpointFormat {
 public:
  core::ChannelBuffer formatMessage(const endpoints::IServiceWireEndpointMessage& m) override {
    return core::ChannelBuffer::copiedBuffer(static_cast<const RawMessage&>(m).bytes);
  }
  endpoints::EndpointMessagePtr parseMessage(core::ChannelBuffer& payload) override {
    return std::make_shared<RawMessage>(payload.toVector());
  }
};

class RawFormatFactory : public endpoints::IServiceWireEndpointFormatFactory {
 public:
  std::shared_ptr<endpoints::IServiceWireEndpointFormat> createFormat(
      std::shared_ptr<codec::IServiceWireCodec>) override {
    return std::make_shared<RawFormat>();
  }
};

inline std::vector<uint8_t> bytesOfReply(
    const std::shared_ptr<endpoints::ServiceWireEndpointFuture>& f) {
  auto m = f->getMessage();
  return m ? static_cast<const RawMessage&>(*m).bytes : std::vector<uint8_t>{};
}

inline size_t countEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct ProcessResources {
  size_t threads;
  size_t fds;
  static ProcessResources now() {
    return {zarvent::testing::threadCount(), countEntries("/proc/self/fd")};
  }
  bool operator==(const ProcessResources&) const = default;
};

// Waits (generously) until the process is back at `baseline`.
inline bool backTo(const ProcessResources& baseline,
                   std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (ProcessResources::now() == baseline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ProcessResources::now() == baseline;
}

inline std::shared_ptr<Connector> makeConnector(internal::Settings settings = {},
                                                ConnectorOptions options = {},
                                                std::shared_ptr<core::Timer> timer = nullptr) {
  ConnectorFactory factory(std::make_shared<codec::BinaryCodecFactory>(), nullptr);
  return factory.createConnector(std::move(timer), std::move(settings), options);
}

// A future's failure and its causes as text, for test messages.
inline std::string causeText(const ServiceWireFuture& f) {
  auto c = f.getCause();
  if (!c) return f.isCancelled() ? "cancelled" : "no cause";
  std::string s = c->toString();
  for (auto e = c->getCause(); e; e = e->getCause()) s += " <- " + e->toString();
  return s;
}

inline const ServiceId kService("v8.service.Admin.Cluster", std::string("10.0"));

}  // namespace zarvent::v8::swp::test
