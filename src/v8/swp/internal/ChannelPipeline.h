// The fixed handler chain of one service-wire connection. The entries, in order, are "logger",
// "decoder", "encoder", "idle" (empty until keep-alive is switched on), "protocol", "sasl" and
// "endpoint". Incoming events travel from the first entry to the last, outgoing ones from the
// writer's entry towards the first and then to the channel sink (the socket). A handler sees
// both directions and passes an event on through its context. The pipeline owns its handlers;
// the sink must outlive the pipeline's use.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "v8/core/ChannelBuffer.h"
#include "v8/core/Exception.h"
#include "v8/swp/messages/Messages.h"

namespace zarvent::v8::swp::internal {

using core::ChannelBuffer;
using core::ExceptionPtr;
using messages::MessagePtr;

enum class SaslEventType { SUCCESS = 0, FAILURE = 1, CLEANUP = 2 };

struct UpstreamEvent {
  enum class Kind { BYTES, MESSAGE, DISCONNECTED, EXCEPTION, ALL_IDLE, SASL };
  Kind kind;
  ChannelBuffer bytes;       // BYTES
  MessagePtr message;        // MESSAGE
  ExceptionPtr cause;        // EXCEPTION, SASL FAILURE
  SaslEventType saslType{};  // SASL
};

// The outcome of a write or close: null on success. Called once, on the thread that finished it.
using Completion = std::function<void(const ExceptionPtr& failure)>;

struct DownstreamEvent {
  enum class Kind { WRITE, CLOSE };
  Kind kind;
  MessagePtr message;                // WRITE before the encoder
  std::vector<ChannelBuffer> frame;  // WRITE after the encoder: the bytes, in order
  Completion completion;             // may be empty
};

class ChannelPipeline;
class ChannelHandlerContext;

// What the pipeline's far end does with the encoded frames and close requests.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void eventSunk(DownstreamEvent& event) = 0;
  virtual std::string describe() const = 0;  // the channel's text form for log lines
};

class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;
  virtual void handleUpstream(ChannelHandlerContext& ctx, UpstreamEvent& event);
  virtual void handleDownstream(ChannelHandlerContext& ctx, DownstreamEvent& event);
};

class ChannelHandlerContext {
 public:
  ChannelHandlerContext(ChannelPipeline& pipeline, int index, std::string_view name)
      : pipeline_(pipeline), index_(index), name_(name) {}
  std::string_view getName() const { return name_; }
  ChannelPipeline& getPipeline() const { return pipeline_; }
  // To the next entry behind this one / the next one towards the socket.
  void sendUpstream(UpstreamEvent& event);
  void sendDownstream(DownstreamEvent& event);
  // A write from this entry's position; the completion reports its outcome.
  void write(MessagePtr message, Completion completion = {});
  // A close request from the far end of the chain, passing every handler.
  void close();

 private:
  ChannelPipeline& pipeline_;
  int index_;
  std::string_view name_;
};

class ChannelPipeline {
 public:
  enum Entry { LOGGER = 0, DECODER, ENCODER, IDLE, PROTOCOL, SASL, ENDPOINT, COUNT };
  static constexpr std::array<std::string_view, COUNT> kNames = {
      "logger", "decoder", "encoder", "idle", "protocol", "sasl", "endpoint"};

  ChannelPipeline();
  ChannelPipeline(const ChannelPipeline&) = delete;
  ChannelPipeline& operator=(const ChannelPipeline&) = delete;

  // Installs a handler before the pipeline is used; "idle" may be set later, once.
  void set(Entry entry, std::shared_ptr<ChannelHandler> handler);
  ChannelHandler* get(Entry entry) const { return slots_[entry].load(std::memory_order_acquire); }
  template <class T>
  T* get(Entry entry) const {
    return static_cast<T*>(get(entry));
  }
  void setSink(ChannelSink* sink) { sink_ = sink; }
  // What keeps this pipeline alive (its channel); timer tasks lock it before they touch it.
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  std::weak_ptr<void> getOwner() const { return owner_; }
  ChannelHandlerContext& context(Entry entry) { return *contexts_[entry]; }
  ChannelSink* getSink() const { return sink_; }

  // Incoming events enter at the first entry; outgoing ones at the last.
  void sendUpstream(UpstreamEvent& event) { sendUpstreamFrom(0, event); }
  void sendDownstream(DownstreamEvent& event) { sendDownstreamFrom(COUNT - 1, event); }
  void write(MessagePtr message, Completion completion = {});
  void close();

  // An error raised while handling an event: an EXCEPTION event from the first entry. Errors of
  // the exception path itself are dropped.
  void fireExceptionCaught(ExceptionPtr cause) noexcept;

  void sendUpstreamFrom(int index, UpstreamEvent& event);
  void sendDownstreamFrom(int index, DownstreamEvent& event);

 private:
  std::array<std::shared_ptr<ChannelHandler>, COUNT> owned_;
  std::array<std::atomic<ChannelHandler*>, COUNT> slots_{};
  std::array<std::unique_ptr<ChannelHandlerContext>, COUNT> contexts_;
  ChannelSink* sink_ = nullptr;
  std::weak_ptr<void> owner_;
};

}  // namespace zarvent::v8::swp::internal
