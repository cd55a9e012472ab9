// The kinds of administration message and their one-byte codes. Codes 0-57, 64-79 and 81-136
// are in use; a kind whose name ends in _REQUEST is a request (83), one ending in _RESPONSE a
// reply (47).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "v8/ras/internal/admin/messages/MessageKinds.inc"

namespace zarvent::v8::ras::internal::admin::messages {

enum class MessageType : int16_t {
#define ZARVENT_RAS_KIND_ENUM(name, code) name = code,
  ZARVENT_RAS_MESSAGE_KINDS(ZARVENT_RAS_KIND_ENUM)
#undef ZARVENT_RAS_KIND_ENUM
};

constexpr int16_t raw(MessageType type) { return static_cast<int16_t>(type); }

// All 130 kinds in declaration (ascending code) order.
const std::array<MessageType, 130>& messageTypeValues();

// The kind of `code`; any other code (58-63, 80, negative ones, 137 and up) throws
// IllegalArgumentException "unknown message type".
MessageType fromShort(int32_t code);

// The constant's name, such as "GET_CLUSTERS_REQUEST".
std::string_view messageTypeName(MessageType type);

bool isReply(MessageType type);
bool isRequest(MessageType type);

}  // namespace zarvent::v8::ras::internal::admin::messages
