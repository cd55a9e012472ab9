// Arbitrary bytes as an administration reply. The first byte picks the protocol version (3 to
// 10); the rest goes through the message format as a reply and as an error reply. Every outcome
// must be a decoded reply or one of the client's own failures; a decoded reply must print its
// records and write them as JSON. Seeds: tests/fixtures/ras-corpus/.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "json/Writer.h"
#include "v8/core/CoreExceptions.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/RecordWriters.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace {

using namespace zarvent::v8;
using ras::internal::admin::Record;
using ras::internal::admin::RecordList;
using ras::internal::admin::messages::ReplyMessage;
using ras::internal::admin::messages::ServiceMessageFormat;

void touch(const Record& record) {
  std::string text = record.toString();
  std::string json =
      zarvent::json::toCompact(zarvent::json::Value(ras::internal::admin::toJson(record)));
  if (text.empty() || json.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int version = 3 + data[0] % 8;
  static const auto codec = std::make_shared<swp::codec::BinaryCodecV1_0>();
  ServiceMessageFormat format(codec, ras::internal::admin::AgentAdminThrowableResolver::shared(),
                              version);
  std::span<const uint8_t> body(data + 1, size - 1);
  {
    core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(body);
    try {
      auto reply = std::dynamic_pointer_cast<const ReplyMessage>(format.parseMessage(buffer));
      if (!reply) std::abort();
      if (const RecordList* list = std::get_if<RecordList>(&reply->content())) {
        for (const Record& r : **list) touch(r);
      } else if (const Record* r = std::get_if<Record>(&reply->content())) {
        touch(*r);
      }
    } catch (const core::Exception&) {
    }
  }
  {
    core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(body);
    try {
      core::ExceptionPtr error = format.parseThrowable(buffer);
      for (int depth = 0; error && depth < 1000; ++depth) error = error->getCause();
    } catch (const core::Exception&) {
    }
  }
  return 0;
}
