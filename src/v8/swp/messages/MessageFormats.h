// The body formats of the message kinds that go through the wire format: one class per kind,
// stateless. Kinds the client writes (CONNECT, DISCONNECT, ENDPOINT_OPEN, KEEP_ALIVE) or may
// write (SASL_CHALLENGE, START_TLS) check the message's class; the others refuse every write
// with IllegalArgumentException "expected <their message class>". Reading ignores bytes after
// the last field.
#pragma once

#include <memory>

#include "v8/core/IThrowableResolver.h"
#include "v8/core/ThrowableResolverChain.h"
#include "v8/swp/codec/IServiceWireCodec.h"
#include "v8/swp/messages/Messages.h"

namespace zarvent::v8::swp::messages {

using codec::ChannelBuffer;

class IServiceWireMessageFormat {
 public:
  virtual ~IServiceWireMessageFormat() = default;
  virtual void formatMessage(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder,
                             const IServiceWireMessage& message) const = 0;
  virtual MessagePtr parseMessage(ChannelBuffer& buffer,
                                  const codec::IServiceWireDecoder& decoder) const = 0;
};

#define ZARVENT_SWP_FORMAT(Name)                                                         \
  class Name : public IServiceWireMessageFormat {                                        \
   public:                                                                               \
    void formatMessage(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder, \
                       const IServiceWireMessage& message) const override;               \
    MessagePtr parseMessage(ChannelBuffer& buffer,                                       \
                            const codec::IServiceWireDecoder& decoder) const override;   \
  }

ZARVENT_SWP_FORMAT(ConnectMessageFormat);
ZARVENT_SWP_FORMAT(ConnectAckMessageFormat);
ZARVENT_SWP_FORMAT(StartTlsMessageFormat);
ZARVENT_SWP_FORMAT(SaslNegotiateMessageFormat);
ZARVENT_SWP_FORMAT(SaslAuthMessageFormat);
ZARVENT_SWP_FORMAT(SaslChallengeMessageFormat);
ZARVENT_SWP_FORMAT(SaslSuccessMessageFormat);
ZARVENT_SWP_FORMAT(SaslAbortMessageFormat);
ZARVENT_SWP_FORMAT(EndpointOpenMessageFormat);
ZARVENT_SWP_FORMAT(EndpointOpenAckMessageFormat);
ZARVENT_SWP_FORMAT(EndpointCloseMessageFormat);
ZARVENT_SWP_FORMAT(KeepAliveMessageFormat);

#undef ZARVENT_SWP_FORMAT

// The formats with a remote error, which they read with their resolver and write with their
// chain.
#define ZARVENT_SWP_ERROR_FORMAT(Name)                                                   \
  class Name : public IServiceWireMessageFormat {                                        \
   public:                                                                               \
    explicit Name(std::shared_ptr<const core::ThrowableResolverChain> resolver)          \
        : resolver_(std::move(resolver)) {}                                              \
    void formatMessage(ChannelBuffer& buffer, const codec::IServiceWireEncoder& encoder, \
                       const IServiceWireMessage& message) const override;               \
    MessagePtr parseMessage(ChannelBuffer& buffer,                                       \
                            const codec::IServiceWireDecoder& decoder) const override;   \
                                                                                         \
   private:                                                                              \
    std::shared_ptr<const core::ThrowableResolverChain> resolver_;                       \
  }

ZARVENT_SWP_ERROR_FORMAT(DisconnectMessageFormat);
ZARVENT_SWP_ERROR_FORMAT(SaslFailureMessageFormat);
ZARVENT_SWP_ERROR_FORMAT(EndpointFailureMessageFormat);

#undef ZARVENT_SWP_ERROR_FORMAT

}  // namespace zarvent::v8::swp::messages
