// A streamed reply body read from the reading end of a record pipe; the pipe's blocks are lent
// to the sender as they lie. Closing it (the reply ended, or its client left) makes the
// producer's next write fail and ends a pause it waits in.
#pragma once

#include <memory>
#include <vector>

#include "agent/server/handler/Http.h"
#include "agent/server/piped/ParserPipedInputStream.h"

namespace zarvent::agent::server::piped {

class PipeBodySource : public handler::BodySource {
 public:
  explicit PipeBodySource(std::shared_ptr<ParserPipedInputStream> in) : in_(std::move(in)) {}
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
  void close() override { in_->close(); }

 private:
  std::shared_ptr<ParserPipedInputStream> in_;
  std::vector<PipeBuffer::Piece> lent_;
};

}  // namespace zarvent::agent::server::piped
