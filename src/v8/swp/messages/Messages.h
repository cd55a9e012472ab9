// The message records of the service wire, one class per kind, immutable once made, and their
// text forms for the log. No text form shows payload bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "v8/core/ChannelBuffer.h"
#include "v8/core/Exception.h"
#include "v8/swp/EndpointId.h"
#include "v8/swp/ServiceId.h"
#include "v8/swp/codec/TypedValue.h"
#include "v8/swp/messages/MessageType.h"

namespace zarvent::v8::swp::messages {

// The common face of all messages. They are passed around as pointers to const, so one object can
// be shared by several holders without any of them changing its fields.
class IServiceWireMessage {
 public:
  // Virtual so that destroying a message through this type also releases the maps, strings and
  // buffers of the derived class.
  virtual ~IServiceWireMessage() = default;
  // WireFormatV1_0::formatMessage picks the body format by this value, so a class must report its
  // own kind and no other.
  virtual MessageType getType() const = 0;
  virtual std::string toString() const = 0;
  // "onec.v8.swp.messages.ConnectMessage" and so on.
  virtual std::string_view qualifiedName() const = 0;
};

using MessagePtr = std::shared_ptr<const IServiceWireMessage>;

// Ties a class to its kind in one place: the static constants serve code that knows the class, the
// virtual methods serve code that holds only a base pointer, and both give the same values. It
// leaves the access level at public, so the constructor written after it is public too. The class
// name is turned into text, so renaming a class also changes its qualified name.
#define ZARVENT_SWP_MESSAGE(Name, Type)                                             \
 public:                                                                            \
  static constexpr MessageType kType = MessageType::Type;                           \
  static constexpr std::string_view kQualifiedName = "onec.v8.swp.messages." #Name; \
  MessageType getType() const override { return kType; }                            \
  std::string_view qualifiedName() const override { return kQualifiedName; }

// Carries the magic and the two versions. WireFormatV1_0 has no body format for this kind, so it
// cannot be written or read through formatMessage and parseMessage.
class NegotiateMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(NegotiateMessage, NEGOTIATE)
  static constexpr int32_t kMagic = 0x1C535750;
  // Stores the magic as given without comparing it with kMagic, so that a message with a foreign
  // magic can still be made, inspected and logged.
  NegotiateMessage(int32_t magic, uint16_t protocolVersion, uint16_t codecVersion)
      : magic_(magic), protocolVersion_(protocolVersion), codecVersion_(codecVersion) {}
  // A receiver has to compare this with kMagic itself; the class does not.
  int32_t getMagic() const { return magic_; }
  uint16_t getProtocolVersion() const { return protocolVersion_; }
  uint16_t getCodecVersion() const { return codecVersion_; }
  std::string toString() const override;

 private:
  int32_t magic_;
  uint16_t protocolVersion_;
  uint16_t codecVersion_;
};

// The map is held by value and is not optional, so a missing map can only be represented as an
// empty one. This fits WireFormatUtils::parseParameters, which returns an empty map for an absent
// one.
class ConnectMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(ConnectMessage, CONNECT)
  explicit ConnectMessage(codec::ParameterMap parameters) : parameters_(std::move(parameters)) {}
  // The reference is valid only while the message lives; copy the map to keep it longer.
  const codec::ParameterMap& getParameters() const { return parameters_; }
  std::string toString() const override { return "CONNECT[ " + parameters_.toString() + " ]"; }

 private:
  codec::ParameterMap parameters_;
};

// Has the same content as ConnectMessage but is a class of its own, because the kind is fixed per
// class and selects the body format.
class ConnectAckMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(ConnectAckMessage, CONNECT_ACK)
  explicit ConnectAckMessage(codec::ParameterMap parameters) : parameters_(std::move(parameters)) {}
  const codec::ParameterMap& getParameters() const { return parameters_; }
  std::string toString() const override { return "CONNECT_ACK[ " + parameters_.toString() + " ]"; }

 private:
  codec::ParameterMap parameters_;
};

// Has no fields: the kind alone is the whole message.
class StartTlsMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(StartTlsMessage, START_TLS)
  std::string toString() const override { return "START_TLS"; }
};

// The cause may be null, which stands for a disconnect without an error; the text form is then the
// bare kind name.
class DisconnectMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(DisconnectMessage, DISCONNECT)
  explicit DisconnectMessage(core::ExceptionPtr cause) : cause_(std::move(cause)) {}
  // Test for null before use. The message being const protects the pointer, not the error behind
  // it, which is shared with every other holder.
  const core::ExceptionPtr& getCause() const { return cause_; }
  std::string toString() const override;

 private:
  core::ExceptionPtr cause_;
};

// Mechanism names in the order given. An entry may be absent, so a reader must test each one
// before using it.
class SaslNegotiateMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslNegotiateMessage, SASL_NEGOTIATE)
  explicit SaslNegotiateMessage(std::vector<std::optional<std::string>> mechanisms)
      : mechanisms_(std::move(mechanisms)) {}
  const std::vector<std::optional<std::string>>& getMechanisms() const { return mechanisms_; }
  std::string toString() const override;

 private:
  std::vector<std::optional<std::string>> mechanisms_;
};

// The mechanism may be absent, while the response is a plain vector: a missing response and an
// empty one look the same here.
class SaslAuthMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslAuthMessage, SASL_AUTH)
  SaslAuthMessage(std::optional<std::string> mechanism, std::vector<uint8_t> initialResponse)
      : mechanism_(std::move(mechanism)), initialResponse_(std::move(initialResponse)) {}
  const std::optional<std::string>& getMechanism() const { return mechanism_; }
  const std::vector<uint8_t>& getInitialResponse() const { return initialResponse_; }
  // Names the mechanism only; the response bytes are left out of the text on purpose of the log
  // rule above, so keep them out when extending it.
  std::string toString() const override {
    return "SASL_AUTH[ mechanism=" + mechanism_.value_or("null") + " ]";
  }

 private:
  std::optional<std::string> mechanism_;
  std::vector<uint8_t> initialResponse_;
};

// Carries the challenge bytes uninterpreted. The text form shows neither the bytes nor their
// number.
class SaslChallengeMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslChallengeMessage, SASL_CHALLENGE)
  explicit SaslChallengeMessage(std::vector<uint8_t> challenge)
      : challenge_(std::move(challenge)) {}
  const std::vector<uint8_t>& getChallenge() const { return challenge_; }
  std::string toString() const override { return "SASL_CHALLENGE"; }

 private:
  std::vector<uint8_t> challenge_;
};

class SaslSuccessMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslSuccessMessage, SASL_SUCCESS)
  std::string toString() const override { return "SASL_SUCCESS"; }
};

// As with DisconnectMessage, a null cause is allowed and shortens the text to the kind name.
class SaslFailureMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslFailureMessage, SASL_FAILURE)
  explicit SaslFailureMessage(core::ExceptionPtr cause) : cause_(std::move(cause)) {}
  const core::ExceptionPtr& getCause() const { return cause_; }
  std::string toString() const override;

 private:
  core::ExceptionPtr cause_;
};

class SaslAbortMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(SaslAbortMessage, SASL_ABORT)
  std::string toString() const override { return "SASL_ABORT"; }
};

// Unlike in ConnectMessage, the parameters are optional, so this object can tell "no map" from
// "empty map". The text form keeps the difference by printing "null" for the former.
class EndpointOpenMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(EndpointOpenMessage, ENDPOINT_OPEN)
  EndpointOpenMessage(std::optional<ServiceId> serviceId,
                      std::optional<codec::ParameterMap> parameters)
      : serviceId_(std::move(serviceId)), parameters_(std::move(parameters)) {}
  const std::optional<ServiceId>& getServiceId() const { return serviceId_; }
  // Check for a value before dereferencing; an empty optional is a valid state here.
  const std::optional<codec::ParameterMap>& getParameters() const { return parameters_; }
  std::string toString() const override;

 private:
  std::optional<ServiceId> serviceId_;
  std::optional<codec::ParameterMap> parameters_;
};

// Both ids may be absent and then print as "null", while the parameters are always a map, possibly
// empty.
class EndpointOpenAckMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(EndpointOpenAckMessage, ENDPOINT_OPEN_ACK)
  EndpointOpenAckMessage(std::optional<ServiceId> serviceId, std::optional<EndpointId> endpointId,
                         codec::ParameterMap parameters)
      : serviceId_(std::move(serviceId)),
        endpointId_(endpointId),
        parameters_(std::move(parameters)) {}
  const std::optional<ServiceId>& getServiceId() const { return serviceId_; }
  const std::optional<EndpointId>& getEndpointId() const { return endpointId_; }
  const codec::ParameterMap& getParameters() const { return parameters_; }
  std::string toString() const override;

 private:
  std::optional<ServiceId> serviceId_;
  std::optional<EndpointId> endpointId_;
  codec::ParameterMap parameters_;
};

// The id is optional, so code that looks up an endpoint by it must handle the absent case first.
class EndpointCloseMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(EndpointCloseMessage, ENDPOINT_CLOSE)
  explicit EndpointCloseMessage(std::optional<EndpointId> endpointId) : endpointId_(endpointId) {}
  const std::optional<EndpointId>& getEndpointId() const { return endpointId_; }
  std::string toString() const override;

 private:
  std::optional<EndpointId> endpointId_;
};

// An endpoint's unit of traffic: bit 0 of the flag says the payload is raw deflate.
class EndpointMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(EndpointMessage, ENDPOINT_MESSAGE)
  EndpointMessage(std::optional<EndpointId> endpointId, int16_t flag, core::ChannelBuffer payload)
      : endpointId_(endpointId), flag_(flag), payload_(std::move(payload)) {}
  const std::optional<EndpointId>& getEndpointId() const { return endpointId_; }
  // Test bit 0 alone, not the whole value: 1 and 3 both mark a deflated payload, 0 and 2 do not.
  int16_t getFlag() const { return flag_; }
  // Returned exactly as stored; nothing in this class inflates it. The decoders take a non-const
  // buffer, so a reader needs a ChannelBuffer object of its own to decode from.
  const core::ChannelBuffer& getPayload() const { return payload_; }
  std::string toString() const override;

 private:
  std::optional<EndpointId> endpointId_;
  int16_t flag_;
  core::ChannelBuffer payload_;
};

// The three parts are independent and each may be absent; the constructor accepts any combination.
// This is the one kind whose body format WireFormatV1_0 keeps per connection, because its cause is
// resolved with the connection's resolver.
class EndpointFailureMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(EndpointFailureMessage, ENDPOINT_FAILURE)
  EndpointFailureMessage(std::optional<ServiceId> serviceId, std::optional<EndpointId> endpointId,
                         core::ExceptionPtr cause)
      : serviceId_(std::move(serviceId)), endpointId_(endpointId), cause_(std::move(cause)) {}
  const std::optional<ServiceId>& getServiceId() const { return serviceId_; }
  const std::optional<EndpointId>& getEndpointId() const { return endpointId_; }
  // Null when the failure came without an error.
  const core::ExceptionPtr& getCause() const { return cause_; }
  std::string toString() const override;

 private:
  std::optional<ServiceId> serviceId_;
  std::optional<EndpointId> endpointId_;
  core::ExceptionPtr cause_;
};

// Has no fields, so any two instances are interchangeable.
class KeepAliveMessage : public IServiceWireMessage {
  ZARVENT_SWP_MESSAGE(KeepAliveMessage, KEEP_ALIVE)
  std::string toString() const override { return "KEEP_ALIVE"; }
};

#undef ZARVENT_SWP_MESSAGE

}  // namespace zarvent::v8::swp::messages
