#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"

#include "v8/core/CoreExceptions.h"
#include "v8/ras/internal/admin/messages/IServiceMessage.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/codec/ServiceWireCodecException.h"
#include "v8/swp/messages/WireFormatUtils.h"

namespace zarvent::v8::ras::internal::admin::messages {

ServiceMessageFormat::ServiceMessageFormat(
    std::shared_ptr<const v8::swp::codec::IServiceWireCodec> codec,
    std::shared_ptr<const core::IThrowableResolver> throwableResolver, int32_t version)
    : codec_(std::move(codec)),
      throwableResolver_(std::move(throwableResolver)),
      version_(version) {}

core::ChannelBuffer ServiceMessageFormat::formatMessage(
    const transport::IV8Message& message) const {
  const auto* serviceMessage = dynamic_cast<const IServiceMessage*>(&message);
  if (serviceMessage == nullptr) {
    throw core::IllegalArgumentException("not an administration message");
  }
  core::ChannelBuffer buffer = core::ChannelBuffer::dynamicBuffer(256);
  codec_->encodeByte(buffer, static_cast<int8_t>(raw(serviceMessage->getType())));
  serviceMessage->formatMessage(buffer, *codec_, version_);
  return buffer;
}

transport::V8MessagePtr ServiceMessageFormat::parseMessage(core::ChannelBuffer& buffer) const {
  try {
    MessageType kind = fromShort(codec_->decodeUnsignedByte(buffer));
    const ReplyDescriptor* reply = replyDescriptor(kind);
    if (reply == nullptr) throw service::V8ServiceFormatException();
    return parseReply(*reply, buffer, *codec_, version_);
  } catch (const v8::swp::codec::ServiceWireCodecException& e) {
    throw service::V8ServiceFormatException(e.clone());
  }
}

core::ExceptionPtr ServiceMessageFormat::parseThrowable(core::ChannelBuffer& buffer) const {
  try {
    return v8::swp::messages::WireFormatUtils::parseThrowable(buffer, *codec_, *throwableResolver_);
  } catch (const v8::swp::codec::ServiceWireCodecException& e) {
    throw service::V8ServiceFormatException(e.clone());
  }
}

}  // namespace zarvent::v8::ras::internal::admin::messages
