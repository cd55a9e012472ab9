// The "sasl" entry. No SASL client is configured, so a server's SASL_CHALLENGE or SASL_SUCCESS
// is refused ("SASL client must exist", which closes the connection through the exception
// path); a SASL_FAILURE sends CLEANUP, then FAILURE with the server's cause, to "endpoint" and
// closes the channel. A disconnection and a written SASL_ABORT send CLEANUP first. Other traffic
// passes unchanged.
#pragma once

#include "v8/swp/internal/ChannelPipeline.h"

namespace zarvent::v8::swp::internal {

class ClientSaslHandler : public ChannelHandler {
 public:
  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;
  void handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) override;

 private:
  static void fireSaslEvent(ChannelHandlerContext& ctx, SaslEventType type, ExceptionPtr cause);
  static void failure(ChannelHandlerContext& ctx, ExceptionPtr cause);
};

}  // namespace zarvent::v8::swp::internal
