#include "v8/swp/internal/IdleStateHandler.h"

namespace zarvent::v8::swp::internal {

namespace {
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

IdleStateHandler::IdleStateHandler(std::shared_ptr<TimerAdapter> timer,
                                   std::chrono::milliseconds allIdleTime)
    : timer_(std::move(timer)), allIdle_(allIdleTime), lastActivity_(nowNanos()) {}

void IdleStateHandler::touch() { lastActivity_.store(nowNanos(), std::memory_order_relaxed); }

void IdleStateHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  if (event.kind == UpstreamEvent::Kind::MESSAGE) touch();
  if (event.kind == UpstreamEvent::Kind::DISCONNECTED) stop();
  ctx.sendUpstream(event);
}

void IdleStateHandler::handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) {
  if (event.kind == DownstreamEvent::Kind::WRITE) {
    std::weak_ptr<IdleStateHandler> self = weak_from_this();
    event.completion = [self, inner = std::move(event.completion)](const ExceptionPtr& failure) {
      if (!failure) {
        if (auto s = self.lock()) s->touch();
      }
      if (inner) inner(failure);
    };
  }
  ctx.sendDownstream(event);
}

void IdleStateHandler::start(ChannelHandlerContext& ctx) {
  {
    std::lock_guard lock(mutex_);
    ctx_ = &ctx;
    owner_ = ctx.getPipeline().getOwner();
  }
  touch();
  schedule(allIdle_);
}

void IdleStateHandler::stop() {
  std::shared_ptr<TimeoutImpl> pending;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending = std::move(pending_);
  }
  if (pending) pending->cancel();
}

void IdleStateHandler::schedule(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  std::weak_ptr<IdleStateHandler> self = weak_from_this();
  try {
    pending_ = timer_->newTimeout(
        [self](TimeoutImpl&) {
          if (auto s = self.lock()) s->check();
        },
        delay);
  } catch (...) {
    stopped_ = true;  // the timer has been stopped: no more keep-alive
  }
}

void IdleStateHandler::check() {
  ChannelHandlerContext* ctx;
  std::shared_ptr<void> owner;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    ctx = ctx_;
    owner = owner_.lock();
  }
  if (!owner) return;
  auto idleFor = std::chrono::nanoseconds(nowNanos() - lastActivity_.load());
  if (idleFor >= allIdle_) {
    UpstreamEvent e{UpstreamEvent::Kind::ALL_IDLE, {}, nullptr, nullptr, {}};
    try {
      ctx->sendUpstream(e);
    } catch (...) {
      ctx->getPipeline().fireExceptionCaught(core::currentException());
    }
    schedule(allIdle_);
  } else {
    schedule(std::chrono::duration_cast<std::chrono::milliseconds>(allIdle_ - idleFor) +
             std::chrono::milliseconds(1));
  }
}

}  // namespace zarvent::v8::swp::internal
