// The four administration requests the agent sends. Immutable values; their bodies do not
// depend on the protocol version. The text forms never show the password.
#pragma once

#include <optional>
#include <string>

#include "v8/core/UUID.h"
#include "v8/ras/internal/admin/messages/IServiceMessage.h"

namespace zarvent::v8::ras::internal::admin::messages {

// Kind 11, no body.
class GetClustersRequest : public IServiceMessage {
 public:
  void formatMessage(core::ChannelBuffer&, const v8::swp::codec::IServiceWireEncoder&,
                     int32_t) const override {}
  MessageType getType() const override { return MessageType::GET_CLUSTERS_REQUEST; }
  std::string toString() const override { return "GetClustersRequest"; }
};

// Kind 9: cluster id, user name, password (absent texts as 0x80).
class AuthenticateRequest : public IServiceMessage {
 public:
  AuthenticateRequest(core::UUID clusterId, std::optional<std::string> name,
                      std::optional<std::string> password)
      : clusterId_(clusterId), name_(std::move(name)), password_(std::move(password)) {}
  void formatMessage(core::ChannelBuffer& buffer,
                     const v8::swp::codec::IServiceWireEncoder& encoder,
                     int32_t version) const override;
  MessageType getType() const override { return MessageType::AUTHENTICATE_REQUEST; }
  // "AuthenticateRequest [clusterId=..., name=adm]"
  std::string toString() const override;

 private:
  core::UUID clusterId_;
  std::optional<std::string> name_;
  std::optional<std::string> password_;
};

// Kind 42: cluster id.
class GetInfoBasesShortRequest : public IServiceMessage {
 public:
  explicit GetInfoBasesShortRequest(core::UUID clusterId) : clusterId_(clusterId) {}
  void formatMessage(core::ChannelBuffer& buffer,
                     const v8::swp::codec::IServiceWireEncoder& encoder,
                     int32_t version) const override;
  MessageType getType() const override { return MessageType::GET_INFOBASES_SHORT_REQUEST; }
  std::string toString() const override;

 private:
  core::UUID clusterId_;
};

// Kind 67: cluster id, information base id.
class GetInfoBaseSessionsRequest : public IServiceMessage {
 public:
  GetInfoBaseSessionsRequest(core::UUID clusterId, core::UUID infobaseId)
      : clusterId_(clusterId), infobaseId_(infobaseId) {}
  void formatMessage(core::ChannelBuffer& buffer,
                     const v8::swp::codec::IServiceWireEncoder& encoder,
                     int32_t version) const override;
  MessageType getType() const override { return MessageType::GET_INFOBASE_SESSIONS_REQUEST; }
  std::string toString() const override;

 private:
  core::UUID clusterId_;
  core::UUID infobaseId_;
};

}  // namespace zarvent::v8::ras::internal::admin::messages
