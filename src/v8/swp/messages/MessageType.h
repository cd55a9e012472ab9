// The seventeen message kinds of the service wire; a kind's code is its frame's type byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvent::v8::swp::messages {

enum class MessageType : uint8_t {
  NEGOTIATE = 0,
  CONNECT = 1,
  CONNECT_ACK = 2,
  START_TLS = 3,
  DISCONNECT = 4,
  SASL_NEGOTIATE = 5,
  SASL_AUTH = 6,
  SASL_CHALLENGE = 7,
  SASL_SUCCESS = 8,
  SASL_FAILURE = 9,
  SASL_ABORT = 10,
  ENDPOINT_OPEN = 11,
  ENDPOINT_OPEN_ACK = 12,
  ENDPOINT_CLOSE = 13,
  ENDPOINT_MESSAGE = 14,
  ENDPOINT_FAILURE = 15,
  KEEP_ALIVE = 16,
};

constexpr uint8_t code(MessageType t) { return static_cast<uint8_t>(t); }
// The kind of a code 0..16; any other value fails with IllegalArgumentException
// "unknown message type".
MessageType fromByte(int32_t code);
std::string_view name(MessageType t);

}  // namespace zarvent::v8::swp::messages
