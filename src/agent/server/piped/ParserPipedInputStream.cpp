/*
 * Spreads one time-out over a series of short waits, so a caller can do other work between them.
 * waitingSince_ marks the start of the series and is cleared when bytes arrive, the pipe is
 * drained or the time-out ends.
 */
#include "agent/server/piped/ParserPipedInputStream.h"

#include <algorithm>

namespace zarvent::agent::server::piped {

ParserPipedInputStream::ParserPipedInputStream(std::shared_ptr<PipeBuffer> buffer,
                                               int32_t timeoutMs)
    : buffer_(std::move(buffer)), timeout_(timeoutMs) {}

ParserPipedInputStream::~ParserPipedInputStream() { buffer_->closeReader(); }

template <class Take>
int32_t ParserPipedInputStream::within(std::chrono::milliseconds wait, Take take) {
  using std::chrono::steady_clock;
  const auto now = steady_clock::now();
  if (waitingSince_ == steady_clock::time_point{}) waitingSince_ = now;
  // Rounded up so that a remaining fraction of a millisecond still counts as time left. With a
  // time-out of 1000 and steps of 300, the fourth call has about 100 left, waits that long and
  // returns the result of take, not -1.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(waitingSince_ + timeout_ - now);
  int32_t n = take(std::max(std::min(wait, left), std::chrono::milliseconds::zero()));
  if (n > 0 || buffer_->drained() || left <= wait) {
    waitingSince_ = {};
    return n;
  }
  return -1;
}

int32_t ParserPipedInputStream::lendWithin(std::vector<PipeBuffer::Piece>& pieces,
                                           std::chrono::milliseconds wait) {
  return within(wait, [&](std::chrono::milliseconds w) { return buffer_->lend(pieces, w); });
}

}  // namespace zarvent::agent::server::piped
