#include "v8/ras/internal/admin/messages/Requests.h"

namespace zarvent::v8::ras::internal::admin::messages {

void AuthenticateRequest::formatMessage(core::ChannelBuffer& buffer,
                                        const v8::swp::codec::IServiceWireEncoder& encoder,
                                        int32_t) const {
  encoder.encodeUuid(buffer, clusterId_);
  encoder.encodeString(buffer, name_);
  encoder.encodeString(buffer, password_);
}

std::string AuthenticateRequest::toString() const {
  return "AuthenticateRequest [clusterId=" + clusterId_.toString() +
         ", name=" + name_.value_or("null") + "]";
}

void GetInfoBasesShortRequest::formatMessage(core::ChannelBuffer& buffer,
                                             const v8::swp::codec::IServiceWireEncoder& encoder,
                                             int32_t) const {
  encoder.encodeUuid(buffer, clusterId_);
}

std::string GetInfoBasesShortRequest::toString() const {
  return "GetInfoBasesShortRequest [clusterId=" + clusterId_.toString() + "]";
}

void GetInfoBaseSessionsRequest::formatMessage(core::ChannelBuffer& buffer,
                                               const v8::swp::codec::IServiceWireEncoder& encoder,
                                               int32_t) const {
  encoder.encodeLong(buffer, static_cast<int64_t>(clusterId_.getMostSignificantBits()));
  encoder.encodeLong(buffer, static_cast<int64_t>(clusterId_.getLeastSignificantBits()));
  encoder.encodeUuid(buffer, infobaseId_);
}

std::string GetInfoBaseSessionsRequest::toString() const {
  return "GetInfoBaseSessionsRequest [clusterId=" + clusterId_.toString() +
         ", infobaseId=" + infobaseId_.toString() + "]";
}

}  // namespace zarvent::v8::ras::internal::admin::messages
