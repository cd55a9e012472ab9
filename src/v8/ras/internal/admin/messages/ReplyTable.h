// The 47 administration reply kinds as one table: each kind's reply class, body shape, content
// field and record kind. One generic reply class (ReplyMessage) and one generic decoder serve
// them all. To add a reply kind: give its row a record descriptor (RecordTables.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "v8/core/ChannelBuffer.h"
#include "v8/core/UUID.h"
#include "v8/ras/internal/admin/RecordTable.h"
#include "v8/ras/internal/admin/messages/IServiceMessage.h"
#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::ras::internal::admin::messages {

enum class ReplyShape : uint8_t {
  List,        // a count, then that many records
  Single,      // exactly one record
  Identifier,  // exactly one UUID
  Text,        // one string (the agent version)
};

struct ReplyDescriptor {
  MessageType kind;
  std::string_view className;  // simple name, such as "GetClustersResponse"
  ReplyShape shape;
  bool takesVersion;                    // the decoder is given the protocol version
  std::string_view contentField;        // "result", "profiles", ...
  const RecordDescriptor& (*record)();  // List and Single; null for the other shapes
};

// The 47 rows in code order.
std::span<const ReplyDescriptor> replyDescriptors();
// The row of a reply kind, or null for a request kind.
const ReplyDescriptor* replyDescriptor(MessageType kind);

// A decoded reply: its row and its content.
class ReplyMessage : public IServiceMessage {
 public:
  using Content = std::variant<RecordList, Record, core::UUID, std::optional<std::string>>;

  ReplyMessage(const ReplyDescriptor& descriptor, Content content)
      : descriptor_(&descriptor), content_(std::move(content)) {}

  const ReplyDescriptor& descriptor() const { return *descriptor_; }
  const Content& content() const { return content_; }
  // The list of a list reply (std::bad_variant_access for other shapes).
  const RecordList& getResult() const { return std::get<RecordList>(content_); }

  // "onec.v8.ras.internal.admin.messages.GetClustersResponse"
  std::string qualifiedName() const;
  // The qualified name, "@" and a hexadecimal identity of this object.
  std::string toString() const override;

  MessageType getType() const override { return descriptor_->kind; }
  // Replies are never sent: throws UnsupportedOperationException.
  void formatMessage(core::ChannelBuffer&, const v8::swp::codec::IServiceWireEncoder&,
                     int32_t) const override;

 private:
  const ReplyDescriptor* descriptor_;
  Content content_;
};

// Decodes the body of a reply of `descriptor`'s kind (the kind byte already read).
std::shared_ptr<ReplyMessage> parseReply(const ReplyDescriptor& descriptor,
                                         core::ChannelBuffer& buffer,
                                         const v8::swp::codec::IServiceWireDecoder& decoder,
                                         int32_t version);

}  // namespace zarvent::v8::ras::internal::admin::messages
