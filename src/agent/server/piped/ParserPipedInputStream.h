// The reading end of a record pipe: the body of a streamed /logrecords reply. Used by the HTTP
// connection thread. Destroying it closes it, so a reply that goes away releases its writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/server/piped/PipeBuffer.h"

namespace zarvent::agent::server::piped {

class ParserPipedInputStream {
 public:
  ParserPipedInputStream(std::shared_ptr<PipeBuffer> buffer, int32_t timeoutMs);
  ~ParserPipedInputStream();
  ParserPipedInputStream(const ParserPipedInputStream&) = delete;
  ParserPipedInputStream& operator=(const ParserPipedInputStream&) = delete;

  // Copies up to `length` bytes to dst[offset..], waiting up to the time-out for the first one.
  // Returns the count; 0 once the writer has closed and all was read, or when the time-out
  // passed. Never -1.
  int32_t read(char* dst, int32_t offset, int32_t length) {
    return buffer_->read(dst + offset, length, timeout_);
  }
  // Lends the buffered bytes where they lie instead of copying them (PipeBuffer::lend): they
  // stay valid until release() or the next read or lend. Waits at most `wait` for the first
  // byte: -1 when none came by then and the writer is still open. The time-out counts across
  // such calls from the last byte lent, so a caller waiting in short steps (to watch its client
  // meanwhile) still ends at the time-out.
  int32_t lendWithin(std::vector<PipeBuffer::Piece>& pieces, std::chrono::milliseconds wait);
  // Gives back what the last lend lent.
  void release() { buffer_->release(); }
  int32_t available() const { return buffer_->available(); }
  // The writer has closed and every byte was lent or read (or the reader closed).
  bool ended() const { return buffer_->drained(); }
  // For a writer on this end's own thread: see PipeBuffer::onFull().
  void onFull(std::function<void()> full) { buffer_->onFull(std::move(full)); }
  // Closes both ends: unread bytes are dropped and every later write fails with "Pipe closed".
  void close() { buffer_->closeReader(); }

 private:
  // Runs `take(wait)` with the wait cut to what is left of the time-out, as lendWithin() says.
  template <class Take>
  int32_t within(std::chrono::milliseconds wait, Take take);

  std::shared_ptr<PipeBuffer> buffer_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point waitingSince_{};  // of lendWithin(); zero while not waiting
};

}  // namespace zarvent::agent::server::piped
