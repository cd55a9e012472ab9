// The "idle" entry: reports ALL_IDLE upstream, on the timer's thread, whenever neither a
// message was read nor a write completed for the all-idle time; every read or write restarts
// the time. Started by the protocol handler when the server asks for keep-alive; stops with the
// channel's disconnection or stop().
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "v8/swp/internal/ChannelPipeline.h"
#include "v8/swp/internal/TimerAdapter.h"

namespace zarvent::v8::swp::internal {

class IdleStateHandler : public ChannelHandler,
                         public std::enable_shared_from_this<IdleStateHandler> {
 public:
  IdleStateHandler(std::shared_ptr<TimerAdapter> timer, std::chrono::milliseconds allIdleTime);

  void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) override;
  void handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) override;

  // Begins watching; `ctx` is this entry's context.
  void start(ChannelHandlerContext& ctx);
  void stop();

 private:
  void schedule(std::chrono::milliseconds delay);
  void check();
  void touch();

  std::shared_ptr<TimerAdapter> timer_;
  const std::chrono::milliseconds allIdle_;
  std::atomic<int64_t> lastActivity_;  // steady clock, nanoseconds
  std::mutex mutex_;                   // guards the pending check and the stopped flag
  std::shared_ptr<TimeoutImpl> pending_;
  ChannelHandlerContext* ctx_ = nullptr;
  std::weak_ptr<void> owner_;  // what keeps the pipeline (and ctx_) alive
  bool stopped_ = false;
};

}  // namespace zarvent::v8::swp::internal
