// The "protocol" entry: sends the NEGOTIATE preamble and CONNECT, completes the handshake
// future on CONNECT_ACK (switching on keep-alive when the ack asks for it with a positive
// "keep_alive.timeout"), fails it "disconnected by peer" on the server's DISCONNECT (with the
// server's error as cause) or on a lost connection (without), refuses START_TLS, and writes
// KEEP_ALIVE when the connection has been all idle. Everything else passes on to "sasl".
#pragma once

#include <memory>
#include <mutex>

#include "v8/swp/ServiceWireFuture.h"
#include "v8/swp/codec/TypedValue.h"
#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/internal/TimerAdapter.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::internal {

class ClientProtocolHandler : public ChannelHandler {
 public:
  static constexpr int32_t kMagic = 0x1C535750;
  static constexpr uint16_t kProtocolVersion = 0x0100;

  // `timer` may be null (keep-alive is then refused with a warning); `parameters` null means
  // none were given.
  ClientProtocolHandler(std::shared_ptr<TimerAdapter> timer,
                        std::shared_ptr<const messages::WireFormatV1_0> wireFormat,
                        std::shared_ptr<const codec::ParameterMap> parameters);

  // Writes NEGOTIATE and CONNECT back to back; a second call returns the same future.
  ServiceWireFuturePtr handshake(ChannelPipeline& pipeline,
                                 std::shared_ptr<IServiceWireConnection> connection);
  std::shared_ptr<codec::IServiceWireCodec> createCodec() const;

  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;

 private:
  void messageReceived(ChannelHandlerContext& ctx, UpstreamEvent& event);
  void connectAckReceived(ChannelHandlerContext& ctx, const messages::ConnectAckMessage& ack);
  void cleanup();
  ServiceWireFuturePtr handshakeFuture() const;

  std::shared_ptr<TimerAdapter> timer_;
  std::shared_ptr<const messages::WireFormatV1_0> wireFormat_;
  std::shared_ptr<const codec::ParameterMap> parameters_;
  mutable std::mutex mutex_;  // publishes the handshake future between threads
  ServiceWireFuturePtr handshakeFuture_;
};

}  // namespace zarvent::v8::swp::internal
