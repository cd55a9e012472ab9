// The ring buffer that the two ends of a record pipe share, with its lock and the two closed
// flags. Writers block while it is full, readers while it is empty. A side is woken only when it
// waits and there is something for it: a reader that finds little data lets up to half the
// buffer gather for at most a millisecond, so a fast writer wakes it once per batch rather than
// once per record; an idle pipe costs no CPU and a close is seen at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zarvent::agent::server::piped {

class PipeBuffer {
 public:
  static constexpr int32_t SIZE = 16384;
  // What a reader lets gather before it is woken, and for how long at most.
  static constexpr int32_t BATCH = SIZE / 2;
  static constexpr std::chrono::microseconds LINGER{1000};

  PipeBuffer();
  PipeBuffer(const PipeBuffer&) = delete;
  PipeBuffer& operator=(const PipeBuffer&) = delete;

  // Copies all bytes in, waiting while the buffer is full. Throws IOException("Pipe closed") once
  // either end is closed, also while waiting.
  void write(const char* bytes, size_t length);
  // Takes up to `length` buffered bytes, waiting up to `timeout` for the first one unless the
  // writer has closed. Returns the count, 0 at the end of the data or when the time ran out.
  // One reader at a time.
  int32_t read(char* dst, int32_t length, std::chrono::milliseconds timeout);
  // Bytes buffered now.
  int32_t available() const;
  // No more bytes come; what is buffered can still be read.
  void closeWriter();
  // Nobody reads any more: drops what is buffered and fails every later write.
  void closeReader();

 private:
  std::unique_lock<std::mutex> lock() const;
  int32_t availableLocked() const;
  bool closedLocked() const { return writerClosed_ || readerClosed_; }
  // Whether the bytes just written are what the waiting reader waits for; clears the wait.
  bool readerWantsWake();

  mutable std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::unique_ptr<char[]> buffer_;
  int32_t in_ = -1;  // write index; -1 while empty
  int32_t out_ = 0;  // read index; equals in_ when full
  bool writerClosed_ = false;
  bool readerClosed_ = false;
  int32_t readerWants_ = 0;  // bytes a waiting reader waits for; 0 while it does not wait
  bool writerWaits_ = false;
};

}  // namespace zarvent::agent::server::piped
