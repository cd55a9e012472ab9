#include "v8/ras/internal/swp/EndpointFormat.h"

#include "v8/core/CoreExceptions.h"
#include "v8/swp/ServiceWireException.h"

namespace zarvent::v8::ras::internal::swp {

std::string EndpointMessage::toString() const {
  return "EndpointMessage [size=" + std::to_string(message_.readableBytes()) + "]";
}

std::string ExceptionMessage::toString() const {
  return "ExceptionMessage [size=" + std::to_string(cause_.readableBytes()) + "]";
}

core::ChannelBuffer EndpointFormat::formatMessage(const IServiceWireEndpointMessage& message) {
  const auto* m = dynamic_cast<const EndpointMessage*>(&message);
  if (m == nullptr) throw core::IllegalArgumentException(std::string("unsupported message"));
  core::ChannelBuffer marker = core::ChannelBuffer::buffer(1);
  marker.writeByte(1);
  return core::ChannelBuffer::wrappedBuffer({marker, m->getMessage()});
}

ras::swp::EndpointMessagePtr EndpointFormat::parseMessage(core::ChannelBuffer& buffer) {
  int8_t marker = codec_->decodeByte(buffer);
  switch (marker) {
    case -1:
      return std::make_shared<ExceptionMessage>(buffer.slice());
    case 0:
      return std::make_shared<VoidMessage>();
    case 1:
      return std::make_shared<EndpointMessage>(buffer.slice());
    default:
      throw v8::swp::ServiceWireFormatException(std::string("unsupported message"));
  }
}

}  // namespace zarvent::v8::ras::internal::swp
