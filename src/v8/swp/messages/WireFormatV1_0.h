// The per-connection wire format of version 1.0: the body format of each kind, the codec, and
// the resolver of remote errors. Codec errors in a body become ServiceWireFormatException
// "Message format error" with the codec error as cause; other failures pass unchanged.
// ENDPOINT_FAILURE bodies resolve remote errors with the connection's resolver first, then the
// default chain (ServiceWireThrowableResolver, then DefaultThrowableResolver).
#pragma once

#include <memory>

#include "v8/core/IThrowableResolver.h"
#include "v8/core/ThrowableResolverChain.h"
#include "v8/swp/codec/IServiceWireCodec.h"
#include "v8/swp/messages/MessageFormats.h"

namespace zarvent::v8::swp::messages {

class IServiceWireFormat {
 public:
  virtual ~IServiceWireFormat() = default;
  virtual const IServiceWireMessageFormat& getFormat(MessageType type) const = 0;
  virtual std::shared_ptr<codec::IServiceWireCodec> createCodec() const = 0;
  virtual uint16_t getCodecVersion() const = 0;
  virtual void encodeType(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                          MessageType type) const = 0;
  virtual MessageType decodeType(const codec::IServiceWireDecoder& decoder,
                                 ChannelBuffer& buffer) const = 0;
  virtual void formatMessage(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                             const IServiceWireMessage& message) const = 0;
  virtual MessagePtr parseMessage(const codec::IServiceWireDecoder& decoder, ChannelBuffer& buffer,
                                  MessageType type) const = 0;
};

class WireFormatV1_0 : public IServiceWireFormat {
 public:
  static constexpr uint16_t kCodecVersion = 0x0100;

  // `resolver` may be null: the default chain alone is used then.
  WireFormatV1_0(std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
                 std::shared_ptr<const core::IThrowableResolver> resolver);

  // Fails with IllegalArgumentException "unknown message type" for NEGOTIATE and
  // ENDPOINT_MESSAGE, which have no body format.
  const IServiceWireMessageFormat& getFormat(MessageType type) const override;
  std::shared_ptr<codec::IServiceWireCodec> createCodec() const override;
  uint16_t getCodecVersion() const override { return kCodecVersion; }
  void encodeType(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                  MessageType type) const override;
  MessageType decodeType(const codec::IServiceWireDecoder& decoder,
                         ChannelBuffer& buffer) const override;
  void formatMessage(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                     const IServiceWireMessage& message) const override;
  MessagePtr parseMessage(const codec::IServiceWireDecoder& decoder, ChannelBuffer& buffer,
                          MessageType type) const override;

  const std::shared_ptr<const core::IThrowableResolver>& getResolver() const { return resolver_; }
  // ServiceWireThrowableResolver, then DefaultThrowableResolver; shared by all formats.
  static const std::shared_ptr<const core::ThrowableResolverChain>& defaultResolverChain();

 private:
  std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory_;
  std::shared_ptr<const core::IThrowableResolver> resolver_;
  EndpointFailureMessageFormat endpointFailureFormat_;
};

// Makes a new wire format per connection from a codec factory and an optional resolver.
class ServiceWireFormatFactory {
 public:
  ServiceWireFormatFactory(std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
                           std::shared_ptr<const core::IThrowableResolver> resolver);
  std::shared_ptr<WireFormatV1_0> createFormat() const;

 private:
  std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory_;
  std::shared_ptr<const core::IThrowableResolver> resolver_;
};

}  // namespace zarvent::v8::swp::messages
