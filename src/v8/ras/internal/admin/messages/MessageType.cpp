#include "v8/ras/internal/admin/messages/MessageType.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::ras::internal::admin::messages {

namespace {

struct KindEntry {
  bool used = false;
  MessageType type{};
  std::string_view name;
};

// Indexed by code, so a look-up is one step.
constexpr std::array<KindEntry, 137> makeIndex() {
  std::array<KindEntry, 137> index{};
#define ZARVENT_RAS_KIND_INDEX(n, code) index[code] = KindEntry{true, MessageType::n, #n};
  ZARVENT_RAS_MESSAGE_KINDS(ZARVENT_RAS_KIND_INDEX)
#undef ZARVENT_RAS_KIND_INDEX
  return index;
}

constexpr std::array<KindEntry, 137> kIndex = makeIndex();

constexpr bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const std::array<MessageType, 130>& messageTypeValues() {
  static constexpr std::array<MessageType, 130> kValues = {
#define ZARVENT_RAS_KIND_VALUE(n, code) MessageType::n,
      ZARVENT_RAS_MESSAGE_KINDS(ZARVENT_RAS_KIND_VALUE)
#undef ZARVENT_RAS_KIND_VALUE
  };
  return kValues;
}

MessageType fromShort(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(kIndex.size()) || !kIndex[code].used) {
    throw core::IllegalArgumentException("unknown message type");
  }
  return kIndex[code].type;
}

std::string_view messageTypeName(MessageType type) { return kIndex[raw(type)].name; }

bool isReply(MessageType type) { return endsWith(messageTypeName(type), "_RESPONSE"); }

bool isRequest(MessageType type) { return endsWith(messageTypeName(type), "_REQUEST"); }

}  // namespace zarvent::v8::ras::internal::admin::messages
