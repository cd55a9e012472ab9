// The endpoint payload of the administration service: a marker byte, then an administration
// message (1), nothing (0, an empty reply) or an error in the service wire's error form (-1).
// The service-wire client formats what is sent and parses what arrives on its networking
// thread; the transport takes the parsed messages apart. Stateless; shared freely.
#pragma once

#include <memory>
#include <string>

#include "v8/core/ChannelBuffer.h"
#include "v8/ras/swp/SwpApi.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::internal::swp {

using ras::swp::IServiceWireEndpointMessage;

// An administration message: a request on the way out, a reply on the way in.
class EndpointMessage : public IServiceWireEndpointMessage {
 public:
  explicit EndpointMessage(core::ChannelBuffer message) : message_(std::move(message)) {}
  const core::ChannelBuffer& getMessage() const { return message_; }
  // "EndpointMessage [size=N]"
  std::string toString() const;

 private:
  core::ChannelBuffer message_;
};

// An error reply, still in wire form.
class ExceptionMessage : public IServiceWireEndpointMessage {
 public:
  explicit ExceptionMessage(core::ChannelBuffer cause) : cause_(std::move(cause)) {}
  const core::ChannelBuffer& getCause() const { return cause_; }
  std::string toString() const;

 private:
  core::ChannelBuffer cause_;
};

// An empty reply.
class VoidMessage : public IServiceWireEndpointMessage {
 public:
  std::string toString() const { return "VoidMessage"; }
};

class EndpointFormat : public ras::swp::IServiceWireEndpointFormat {
 public:
  explicit EndpointFormat(std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec)
      : codec_(std::move(codec)) {}
  // 0x01 and the message's readable bytes; the message's buffer keeps its read position.
  core::ChannelBuffer formatMessage(const IServiceWireEndpointMessage& message) override;
  // By the marker; any other marker fails with ServiceWireFormatException "unsupported message",
  // an empty payload with the buffer's read failure.
  ras::swp::EndpointMessagePtr parseMessage(core::ChannelBuffer& buffer) override;

 private:
  std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec_;
};

class EndpointFormatFactory : public ras::swp::IServiceWireEndpointFormatFactory {
 public:
  std::shared_ptr<ras::swp::IServiceWireEndpointFormat> createFormat(
      std::shared_ptr<v8::swp::codec::IServiceWireCodec> codec) override {
    return std::make_shared<EndpointFormat>(std::move(codec));
  }
};

}  // namespace zarvent::v8::ras::internal::swp
