/*
 * Passes events along a fixed array of handler slots, upstream by rising index and downstream by
 * falling index to the sink. Each step calls one handler, which decides through its context
 * whether the event goes on. Empty slots are skipped.
 */
#include "v8/swp/internal/ChannelPipeline.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp::internal {

void ChannelHandler::handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event) {
  ctx.sendUpstream(event);
}

void ChannelHandler::handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event) {
  ctx.sendDownstream(event);
}

void ChannelHandlerContext::sendUpstream(UpstreamEvent& event) {
  pipeline_.sendUpstreamFrom(index_ + 1, event);
}

void ChannelHandlerContext::sendDownstream(DownstreamEvent& event) {
  // From protocol, index 4, the search starts at 3; with idle empty, the encoder at 2 gets the
  // event.
  pipeline_.sendDownstreamFrom(index_ - 1, event);
}

void ChannelHandlerContext::write(MessagePtr message, Completion completion) {
  DownstreamEvent e{DownstreamEvent::Kind::WRITE, std::move(message), {}, std::move(completion)};
  // Starts below this entry, so handlers nearer the far end do not see the write, unlike with
  // ChannelPipeline::write.
  pipeline_.sendDownstreamFrom(index_ - 1, e);
}

void ChannelHandlerContext::close() { pipeline_.close(); }

ChannelPipeline::ChannelPipeline() {
  for (int i = 0; i < COUNT; ++i) {
    contexts_[i] = std::make_unique<ChannelHandlerContext>(*this, i, kNames[i]);
  }
}

void ChannelPipeline::fireExceptionCaught(ExceptionPtr cause) noexcept {
  try {
    UpstreamEvent e{UpstreamEvent::Kind::EXCEPTION, {}, nullptr, std::move(cause), {}};
    // The catch is needed because a throw leaving a noexcept function ends the process.
    sendUpstream(e);
  } catch (...) {
  }
}

void ChannelPipeline::set(Entry entry, std::shared_ptr<ChannelHandler> handler) {
  // Ownership is stored before the pointer is published, so a thread that reads the slot finds a
  // handler that is already kept alive.
  owned_[entry] = handler;
  slots_[entry].store(handler.get(), std::memory_order_seq_cst);
}

void ChannelPipeline::write(MessagePtr message, Completion completion) {
  DownstreamEvent e{DownstreamEvent::Kind::WRITE, std::move(message), {}, std::move(completion)};
  sendDownstream(e);
}

void ChannelPipeline::close() {
  DownstreamEvent e{DownstreamEvent::Kind::CLOSE, nullptr, {}, {}};
  sendDownstream(e);
}

void ChannelPipeline::sendUpstreamFrom(int index, UpstreamEvent& event) {
  for (int i = index; i < COUNT; ++i) {
    if (ChannelHandler* h = get(static_cast<Entry>(i))) {
      h->handleUpstream(*contexts_[i], event);
      // One handler per call: if it does not pass the event on, the event stops there.
      return;
    }
  }
  // Past the last handler the event ends.
}

void ChannelPipeline::sendDownstreamFrom(int index, DownstreamEvent& event) {
  for (int i = index; i >= 0; --i) {
    if (ChannelHandler* h = get(static_cast<Entry>(i))) {
      h->handleDownstream(*contexts_[i], event);
      return;
    }
  }
  // With no sink the completion runs at once on the calling thread, so the writer still learns of
  // the failure.
  if (sink_) {
    sink_->eventSunk(event);
  } else if (event.completion) {
    event.completion(
        std::make_shared<core::IllegalStateException>(std::string("connection closed")));
  }
}

}  // namespace zarvent::v8::swp::internal
