// The "logger" entry: at FINE, one line per event with the direction, the frame kind, the
// endpoint id and the length. It never shows payload bytes: an AUTHENTICATE payload carries an
// administrator's password, and deflate does not hide it.
#pragma once

#include "v8/swp/internal/ChannelPipeline.h"

namespace zarvent::v8::swp::internal {

class WireLogger : public ChannelHandler {
 public:
  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;
  void handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) override;
};

}  // namespace zarvent::v8::swp::internal
