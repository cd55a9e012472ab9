#include "v8/swp/messages/MessageFormats.h"

#include "v8/core/CoreExceptions.h"
#include "v8/swp/codec/CodecUtils.h"
#include "v8/swp/messages/WireFormatUtils.h"

namespace zarvent::v8::swp::messages {

namespace {

template <class M>
const M& expect(const IServiceWireMessage& message) {
  auto* m = dynamic_cast<const M*>(&message);
  if (!m) throw core::IllegalArgumentException("expected " + std::string(M::kQualifiedName));
  return *m;
}

template <class M>
[[noreturn]] void refuse() {
  throw core::IllegalArgumentException("expected " + std::string(M::kQualifiedName));
}

}  // namespace

void ConnectMessageFormat::formatMessage(ChannelBuffer& buffer,
                                         const codec::IServiceWireEncoder& encoder,
                                         const IServiceWireMessage& message) const {
  WireFormatUtils::formatParameters(buffer, encoder,
                                    &expect<ConnectMessage>(message).getParameters());
}

MessagePtr ConnectMessageFormat::parseMessage(ChannelBuffer& buffer,
                                              const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<ConnectMessage>(WireFormatUtils::parseParameters(buffer, decoder));
}

void ConnectAckMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                            const IServiceWireMessage&) const {
  refuse<ConnectAckMessage>();
}

MessagePtr ConnectAckMessageFormat::parseMessage(ChannelBuffer& buffer,
                                                 const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<ConnectAckMessage>(WireFormatUtils::parseParameters(buffer, decoder));
}

void StartTlsMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                          const IServiceWireMessage& message) const {
  expect<StartTlsMessage>(message);
}

MessagePtr StartTlsMessageFormat::parseMessage(ChannelBuffer&,
                                               const codec::IServiceWireDecoder&) const {
  return std::make_shared<StartTlsMessage>();
}

void DisconnectMessageFormat::formatMessage(ChannelBuffer& buffer,
                                            const codec::IServiceWireEncoder& encoder,
                                            const IServiceWireMessage& message) const {
  const auto& m = expect<DisconnectMessage>(message);
  WireFormatUtils::formatThrowable(buffer, encoder, *resolver_, m.getCause().get());
}

MessagePtr DisconnectMessageFormat::parseMessage(ChannelBuffer& buffer,
                                                 const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<DisconnectMessage>(
      WireFormatUtils::parseThrowable(buffer, decoder, *resolver_));
}

void SaslNegotiateMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                               const IServiceWireMessage&) const {
  refuse<SaslNegotiateMessage>();
}

MessagePtr SaslNegotiateMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<SaslNegotiateMessage>(
      codec::CodecUtils::decodeStringArray(buffer, decoder));
}

void SaslAuthMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                          const IServiceWireMessage&) const {
  refuse<SaslAuthMessage>();
}

MessagePtr SaslAuthMessageFormat::parseMessage(ChannelBuffer& buffer,
                                               const codec::IServiceWireDecoder& decoder) const {
  auto mechanism = decoder.decodeString(buffer);
  auto response = decoder.decodeByteArray(buffer);
  return std::make_shared<SaslAuthMessage>(std::move(mechanism), std::move(response));
}

void SaslChallengeMessageFormat::formatMessage(ChannelBuffer& buffer,
                                               const codec::IServiceWireEncoder& encoder,
                                               const IServiceWireMessage& message) const {
  encoder.encodeByteArray(buffer, expect<SaslChallengeMessage>(message).getChallenge());
}

MessagePtr SaslChallengeMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<SaslChallengeMessage>(decoder.decodeByteArray(buffer));
}

void SaslSuccessMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                             const IServiceWireMessage&) const {
  refuse<SaslSuccessMessage>();
}

MessagePtr SaslSuccessMessageFormat::parseMessage(ChannelBuffer&,
                                                  const codec::IServiceWireDecoder&) const {
  return std::make_shared<SaslSuccessMessage>();
}

void SaslFailureMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                             const IServiceWireMessage&) const {
  refuse<SaslFailureMessage>();
}

MessagePtr SaslFailureMessageFormat::parseMessage(ChannelBuffer& buffer,
                                                  const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<SaslFailureMessage>(
      WireFormatUtils::parseThrowable(buffer, decoder, *resolver_));
}

void SaslAbortMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                           const IServiceWireMessage&) const {
  refuse<SaslAbortMessage>();
}

MessagePtr SaslAbortMessageFormat::parseMessage(ChannelBuffer&,
                                                const codec::IServiceWireDecoder&) const {
  return std::make_shared<SaslAbortMessage>();
}

void EndpointOpenMessageFormat::formatMessage(ChannelBuffer& buffer,
                                              const codec::IServiceWireEncoder& encoder,
                                              const IServiceWireMessage& message) const {
  const auto& m = expect<EndpointOpenMessage>(message);
  ChannelBuffer body = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatServiceId(body, encoder, m.getServiceId());
  WireFormatUtils::formatParameters(body, encoder,
                                    m.getParameters() ? &*m.getParameters() : nullptr);
  buffer.writeBytes(body);
}

MessagePtr EndpointOpenMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  auto serviceId = WireFormatUtils::parseServiceId(buffer, decoder);
  auto parameters = WireFormatUtils::parseParameters(buffer, decoder);
  return std::make_shared<EndpointOpenMessage>(std::move(serviceId), std::move(parameters));
}

void EndpointOpenAckMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                                 const IServiceWireMessage&) const {
  refuse<EndpointOpenAckMessage>();
}

MessagePtr EndpointOpenAckMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  auto serviceId = WireFormatUtils::parseServiceId(buffer, decoder);
  auto endpointId = decoder.decodeEndpointId(buffer);
  auto parameters = WireFormatUtils::parseParameters(buffer, decoder);
  return std::make_shared<EndpointOpenAckMessage>(std::move(serviceId), endpointId,
                                                  std::move(parameters));
}

void EndpointCloseMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                               const IServiceWireMessage&) const {
  refuse<EndpointCloseMessage>();
}

MessagePtr EndpointCloseMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  return std::make_shared<EndpointCloseMessage>(decoder.decodeEndpointId(buffer));
}

void EndpointFailureMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                                 const IServiceWireMessage&) const {
  refuse<EndpointFailureMessage>();
}

MessagePtr EndpointFailureMessageFormat::parseMessage(
    ChannelBuffer& buffer, const codec::IServiceWireDecoder& decoder) const {
  auto serviceId = WireFormatUtils::parseServiceId(buffer, decoder);
  auto endpointId = decoder.decodeEndpointId(buffer);
  auto cause = WireFormatUtils::parseThrowable(buffer, decoder, *resolver_);
  return std::make_shared<EndpointFailureMessage>(std::move(serviceId), endpointId,
                                                  std::move(cause));
}

void KeepAliveMessageFormat::formatMessage(ChannelBuffer&, const codec::IServiceWireEncoder&,
                                           const IServiceWireMessage& message) const {
  expect<KeepAliveMessage>(message);
}

MessagePtr KeepAliveMessageFormat::parseMessage(ChannelBuffer&,
                                                const codec::IServiceWireDecoder&) const {
  return std::make_shared<KeepAliveMessage>();
}

}  // namespace zarvent::v8::swp::messages
