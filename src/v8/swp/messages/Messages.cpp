/*
 * Gives message kinds their names, turns wire codes back into kinds, and builds the log text of
 * the messages whose text form is not defined inline in the header. Each text form reads only the
 * fields of its own object. Small helpers write the word null for an absent id or error message,
 * so an incomplete message can still be logged.
 */
#include "v8/swp/messages/Messages.h"

#include <cstdio>

#include "v8/core/CoreExceptions.h"
#include "v8/swp/internal/ProtocolUtils.h"

namespace zarvent::v8::swp::messages {

namespace {

// A null pointer and an error without a message both give "null". The callers here test the cause
// first, so for them "null" means an error that has no message.
std::string messageOf(const core::ExceptionPtr& e) {
  return e && e->getMessage() ? *e->getMessage() : std::string("null");
}

std::string idText(const std::optional<EndpointId>& id) {
  return id ? id->toString() : std::string("null");
}

std::string serviceText(const std::optional<ServiceId>& id) {
  return id ? id->toString() : std::string("null");
}

}  // namespace

MessageType fromByte(int32_t c) {
  // The range test must come before the cast, which keeps only the low eight bits: 256 would
  // otherwise turn into 0 and pass as NEGOTIATE.
  if (c < 0 || c > 16) throw core::IllegalArgumentException(std::string("unknown message type"));
  return static_cast<MessageType>(c);
}

std::string_view name(MessageType t) {
  // Indexed by code, so the order must follow the enum. A new kind needs its name here and a
  // higher limit both below and in fromByte.
  static constexpr std::string_view kNames[] = {
      "NEGOTIATE",         "CONNECT",        "CONNECT_ACK",      "START_TLS",
      "DISCONNECT",        "SASL_NEGOTIATE", "SASL_AUTH",        "SASL_CHALLENGE",
      "SASL_SUCCESS",      "SASL_FAILURE",   "SASL_ABORT",       "ENDPOINT_OPEN",
      "ENDPOINT_OPEN_ACK", "ENDPOINT_CLOSE", "ENDPOINT_MESSAGE", "ENDPOINT_FAILURE",
      "KEEP_ALIVE"};
  return code(t) <= 16 ? kNames[code(t)] : std::string_view("?");
}

std::string NegotiateMessage::toString() const {
  char magic[16];
  // Eight hex digits at most and the terminator fit in the array; kMagic prints as 1c535750.
  std::snprintf(magic, sizeof magic, "%x", static_cast<uint32_t>(magic_));
  return std::string("NEGOTIATE[ magic=") + magic +
         " protocol=" + internal::ProtocolUtils::versionToString(protocolVersion_) +
         " codec=" + internal::ProtocolUtils::versionToString(codecVersion_) + " ]";
}

std::string DisconnectMessage::toString() const {
  if (!cause_) return "DISCONNECT";
  return "DISCONNECT[ cause=" + messageOf(cause_) + " ]";
}

std::string SaslNegotiateMessage::toString() const {
  std::string out = "SASL_NEGOTIATE[ ";
  // An absent mechanism keeps its place in the list as "null".
  for (size_t i = 0; i < mechanisms_.size(); ++i) {
    if (i) out += ", ";
    out += mechanisms_[i].value_or("null");
  }
  return out + " ]";
}

std::string SaslFailureMessage::toString() const {
  if (!cause_) return "SASL_FAILURE";
  return "SASL_FAILURE[ cause=" + messageOf(cause_) + " ]";
}

std::string EndpointOpenMessage::toString() const {
  return "ENDPOINT_OPEN[ service=" + serviceText(serviceId_) +
         ", params=" + (parameters_ ? parameters_->toString() : std::string("null")) + " ]";
}

std::string EndpointOpenAckMessage::toString() const {
  return "ENDPOINT_OPEN_ACK[ service=" + serviceText(serviceId_) +
         ", endpoint=" + idText(endpointId_) + ", params=" + parameters_.toString() + " ]";
}

std::string EndpointCloseMessage::toString() const {
  return "ENDPOINT_CLOSE[ endpoint=" + idText(endpointId_) + " ]";
}

std::string EndpointMessage::toString() const {
  // Counts the bytes as carried, so a deflated payload shows its compressed size.
  return "ENDPOINT_MESSAGE[endpoint=" + idText(endpointId_) +
         ", payload=" + std::to_string(payload_.readableBytes()) + " bytes]";
}

// Absent parts are left out instead of shown as "null"; with none present the text is
// "ENDPOINT_FAILURE[ ]".
std::string EndpointFailureMessage::toString() const {
  std::string out = "ENDPOINT_FAILURE[";
  if (serviceId_) out += " service=" + serviceId_->toString();
  if (endpointId_) out += " endpoint=" + endpointId_->toString();
  if (cause_) out += " cause=" + messageOf(cause_);
  return out + " ]";
}

}  // namespace zarvent::v8::swp::messages
