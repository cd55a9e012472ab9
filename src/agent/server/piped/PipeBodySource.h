// A streamed reply body read from the reading end of a record pipe; the pipe's blocks are lent
// to the sender as they lie. Closing it (the reply ended, or its client left) makes the
// producer's next write fail and ends a pause it waits in. The producer writes on a thread of
// its own, or is given to the source to be run on the sending thread, which then sends what
// fills the ring as it fills: a small reply costs no hand-over between threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "agent/server/handler/Http.h"
#include "agent/server/piped/ParserPipedInputStream.h"

namespace zarvent::agent::server::piped {

class PipeBodySource : public handler::BodySource {
 public:
  explicit PipeBodySource(std::shared_ptr<ParserPipedInputStream> in) : in_(std::move(in)) {}
  // `produce` writes the pipe on the thread that sends the reply (produceHere()); a reply that
  // is closed before it is sent runs it then, to find the pipe closed.
  PipeBodySource(std::shared_ptr<ParserPipedInputStream> in, std::function<void()> produce)
      : in_(std::move(in)), produce_(std::move(produce)) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    return in_->read(buffer, 0, static_cast<int32_t>(size));
  }
  // The pipe's blocks themselves, no copy.
  std::ptrdiff_t lendWithin(std::vector<Piece>& pieces, std::chrono::milliseconds wait) override {
    lent_.clear();
    int32_t n = in_->lendWithin(lent_, wait);
    for (const PipeBuffer::Piece& piece : lent_) pieces.push_back({piece.data, piece.size});
    return n < 0 ? kNotYet : n;
  }
  void giveBack() override { in_->release(); }
  bool ended() const override { return in_->ended(); }
  void produceHere(const Flush& flush) override {
    if (!produce_) return;
    // The head goes out before the body is made: a filter over a long backlog can keep the
    // first bytes back for long, and a client may bound its wait for the head.
    if (!flush({})) in_->close();
    std::vector<Piece> pieces;
    in_->onFull([&] {
      pieces.clear();
      lendWithin(pieces, std::chrono::milliseconds::zero());
      if (flush(pieces)) {
        giveBack();
      } else {
        in_->close();  // the producer's write fails, as when a waiting sender's client leaves
      }
    });
    struct Unhook {
      ParserPipedInputStream& in;
      ~Unhook() { in.onFull(nullptr); }
    } unhook{*in_};
    run();
  }
  void close() override {
    in_->close();
    run();
  }

 private:
  void run() {
    std::function<void()> produce = std::move(produce_);
    produce_ = nullptr;
    if (produce) produce();
  }

  std::shared_ptr<ParserPipedInputStream> in_;
  std::vector<PipeBuffer::Piece> lent_;
  std::function<void()> produce_;  // not yet run
};

}  // namespace zarvent::agent::server::piped
