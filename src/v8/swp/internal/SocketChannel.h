// One TCP connection of the service wire on a blocking POSIX socket, with one reader thread
// that feeds the pipeline. Writes send each frame whole under a write mutex with
// send(MSG_NOSIGNAL), so frames of different threads never interleave; a write on a closed or
// failed socket completes with an error. Closing is shutdown(), which wakes the reader; the
// descriptor is closed only by the reader thread as it ends, under the lock every write holds,
// so a descriptor number is never reused under a running read or write. The reader thread is
// joined by join(), which the connector calls. The channel keeps its pipeline.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "v8/swp/internal/ChannelPipeline.h"

namespace zarvent::v8::swp::internal {

class SocketChannel : public ChannelSink, public std::enable_shared_from_this<SocketChannel> {
 public:
  // How long a write may wait for room in the send buffer before it fails and the channel
  // closes, so a peer that stops reading cannot hold a writer (or the timer thread) for ever.
  static constexpr std::chrono::seconds kSendTimeout{10};

  // Resolves `host` (UnknownHostException with the host as message) and connects with a
  // non-blocking connect bounded by `timeout` (ConnectException "<system text> (host:port)" or
  // "connect timed out after N ms (host:port)").
  static std::shared_ptr<SocketChannel> connect(const std::string& host, uint16_t port,
                                                std::chrono::milliseconds timeout);
  ~SocketChannel() override;

  ChannelPipeline& pipeline() { return pipeline_; }
  // Starts the reader thread; `onClosed` runs on it once the disconnection went up the chain.
  void start(std::function<void()> onClosed);
  bool isConnected() const { return connected_.load(); }
  // Asks for the close; the reader wakes, reports the disconnection and ends.
  void requestClose();
  // Waits for the reader thread (not from the reader itself).
  void join();

  void eventSunk(DownstreamEvent& event) override;
  std::string describe() const override { return description_; }

 private:
  SocketChannel(int fd, std::string description);
  void readLoop();
  ExceptionPtr send(const std::vector<ChannelBuffer>& frame);

  ChannelPipeline pipeline_;
  std::string description_;
  std::mutex writeMutex_;              // one frame at a time
  mutable std::shared_mutex fdMutex_;  // exclusive only to close the descriptor
  int fd_;
  std::atomic<bool> connected_{true};
  std::atomic<bool> closeRequested_{false};
  std::function<void()> onClosed_;
  std::mutex threadMutex_;
  std::thread reader_;
};

}  // namespace zarvent::v8::swp::internal
