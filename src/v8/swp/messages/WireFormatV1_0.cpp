/*
 * Selects the body format for a message kind and runs it, turning codec errors into format errors.
 * Formats that need nothing from a connection exist once and are shared; the one for
 * ENDPOINT_FAILURE belongs to each wire format object, since it depends on that connection's
 * resolver. A reader calls decodeType first and passes the kind on to parseMessage, which starts
 * at the body; a writer likewise calls encodeType separately, as formatMessage writes no type
 * byte.
 */
#include "v8/swp/messages/WireFormatV1_0.h"

#include "v8/core/CoreExceptions.h"
#include "v8/core/DefaultThrowableResolver.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/ServiceWireThrowableResolver.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::messages {

namespace {

// The formats used by all connections. Nothing specific to one connection may be put here.
struct SharedFormats {
  ConnectMessageFormat connect;
  ConnectAckMessageFormat connectAck;
  StartTlsMessageFormat startTls;
  // Built on the default chain, so a connection's own resolver has no part in DISCONNECT errors;
  // the same holds for SASL_FAILURE below.
  DisconnectMessageFormat disconnect{WireFormatV1_0::defaultResolverChain()};
  SaslNegotiateMessageFormat saslNegotiate;
  SaslAuthMessageFormat saslAuth;
  SaslChallengeMessageFormat saslChallenge;
  SaslSuccessMessageFormat saslSuccess;
  SaslFailureMessageFormat saslFailure{WireFormatV1_0::defaultResolverChain()};
  SaslAbortMessageFormat saslAbort;
  EndpointOpenMessageFormat endpointOpen;
  EndpointOpenAckMessageFormat endpointOpenAck;
  EndpointCloseMessageFormat endpointClose;
  KeepAliveMessageFormat keepAlive;
};

// Built on the first call, and only once even if several threads arrive together. Its construction
// calls defaultResolverChain, which is made on demand in the same way, so no start-up order
// matters.
const SharedFormats& shared() {
  static const SharedFormats formats;
  return formats;
}

// Puts the connection's resolver in front of the default chain. Without one, the shared default
// chain is returned and nothing new is allocated.
std::shared_ptr<const core::ThrowableResolverChain> failureChain(
    const std::shared_ptr<const core::IThrowableResolver>& resolver) {
  if (!resolver) return WireFormatV1_0::defaultResolverChain();
  return std::make_shared<core::ThrowableResolverChain>(resolver,
                                                        WireFormatV1_0::defaultResolverChain());
}

// Marked noreturn so that the default branch of getFormat may end without returning a reference.
[[noreturn]] void unknownType() {
  throw core::IllegalArgumentException(std::string("unknown message type"));
}

}  // namespace

const std::shared_ptr<const core::ThrowableResolverChain>& WireFormatV1_0::defaultResolverChain() {
  static const std::shared_ptr<const core::ThrowableResolverChain> chain =
      std::make_shared<core::ThrowableResolverChain>(
          std::make_shared<ServiceWireThrowableResolver>(),
          std::make_shared<core::DefaultThrowableResolver>());
  return chain;
}

// The resolver is copied, not moved, into its member because failureChain reads it afterwards;
// after a move it would see null and fall back to the default chain alone.
WireFormatV1_0::WireFormatV1_0(std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
                               std::shared_ptr<const core::IThrowableResolver> resolver)
    : codecFactory_(std::move(codecFactory)),
      resolver_(resolver ? resolver : defaultResolverChain()),
      endpointFailureFormat_(failureChain(resolver)) {}

const IServiceWireMessageFormat& WireFormatV1_0::getFormat(MessageType type) const {
  const SharedFormats& f = shared();
  switch (type) {
    case MessageType::CONNECT:
      return f.connect;
    case MessageType::CONNECT_ACK:
      return f.connectAck;
    case MessageType::START_TLS:
      return f.startTls;
    case MessageType::DISCONNECT:
      return f.disconnect;
    case MessageType::SASL_NEGOTIATE:
      return f.saslNegotiate;
    case MessageType::SASL_AUTH:
      return f.saslAuth;
    case MessageType::SASL_CHALLENGE:
      return f.saslChallenge;
    case MessageType::SASL_SUCCESS:
      return f.saslSuccess;
    case MessageType::SASL_FAILURE:
      return f.saslFailure;
    case MessageType::SASL_ABORT:
      return f.saslAbort;
    case MessageType::ENDPOINT_OPEN:
      return f.endpointOpen;
    case MessageType::ENDPOINT_OPEN_ACK:
      return f.endpointOpenAck;
    case MessageType::ENDPOINT_CLOSE:
      return f.endpointClose;
    case MessageType::ENDPOINT_FAILURE:
      // A member of this object, unlike the other formats, so the reference must not outlive the
      // wire format.
      return endpointFailureFormat_;
    case MessageType::KEEP_ALIVE:
      return f.keepAlive;
    // Reached by NEGOTIATE and ENDPOINT_MESSAGE: their codes 0 and 14 pass fromByte, so decodeType
    // accepts them and callers must handle them before asking for a format.
    default:
      unknownType();
  }
}

std::shared_ptr<codec::IServiceWireCodec> WireFormatV1_0::createCodec() const {
  // The factory is used without a null test, so the constructor must be given one.
  return codecFactory_->createCodec(kCodecVersion);
}

void WireFormatV1_0::encodeType(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                                MessageType type) const {
  encoder.encodeByte(buffer, static_cast<int8_t>(code(type)));
}

MessageType WireFormatV1_0::decodeType(const codec::IServiceWireDecoder& decoder,
                                       ChannelBuffer& buffer) const {
  // The byte is consumed before its value is checked, so after a failure the buffer already stands
  // past it.
  return fromByte(decoder.decodeByte(buffer));
}

void WireFormatV1_0::formatMessage(const codec::IServiceWireEncoder& encoder, ChannelBuffer& buffer,
                                   const IServiceWireMessage& message) const {
  // Looked up first, so a kind without a body format fails before anything is written.
  const auto& format = getFormat(message.getType());
  try {
    format.formatMessage(buffer, encoder, message);
  } catch (const codec::ServiceWireCodecException& e) {
    // The caught error ends with this handler, so a clone goes along as the cause. Bytes written
    // before the failure are not removed from the buffer here.
    throw ServiceWireFormatException(std::string("Message format error"), e.clone());
  }
}

MessagePtr WireFormatV1_0::parseMessage(const codec::IServiceWireDecoder& decoder,
                                        ChannelBuffer& buffer, MessageType type) const {
  const auto& format = getFormat(type);
  try {
    return format.parseMessage(buffer, decoder);
  } catch (const codec::ServiceWireCodecException& e) {
    // Only codec errors are wrapped. An IndexOutOfBoundsException from a count check in
    // WireFormatUtils, for instance, is not turned into a format error here.
    throw ServiceWireFormatException(std::string("Message format error"), e.clone());
  }
}

ServiceWireFormatFactory::ServiceWireFormatFactory(
    std::shared_ptr<const codec::IServiceWireCodecFactory> codecFactory,
    std::shared_ptr<const core::IThrowableResolver> resolver)
    : codecFactory_(std::move(codecFactory)), resolver_(std::move(resolver)) {}

// Each call makes a separate object, but all of them share the factory and the resolver held here.
std::shared_ptr<WireFormatV1_0> ServiceWireFormatFactory::createFormat() const {
  return std::make_shared<WireFormatV1_0>(codecFactory_, resolver_);
}

}  // namespace zarvent::v8::swp::messages
