// The ring buffer that the two ends of a record pipe share, with its lock and the two closed
// flags. Writers block while it is full, readers while it is empty; every change wakes the other
// side through a condition variable, so an idle pipe costs no CPU and a close is seen at once.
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

  PipeBuffer();
  PipeBuffer(const PipeBuffer&) = delete;
  PipeBuffer& operator=(const PipeBuffer&) = delete;

  // Copies all bytes in, waiting while the buffer is full. Throws IOException("Pipe closed") once
  // either end is closed, also while waiting.
  void write(const char* bytes, size_t length);
  // Takes up to `length` buffered bytes, waiting up to `timeout` for the first one unless the
  // writer has closed. Returns the count, 0 at the end of the data or when the time ran out.
  int32_t read(char* dst, int32_t length, std::chrono::milliseconds timeout);
  // Bytes buffered now.
  int32_t available() const;
  // No more bytes come; what is buffered can still be read.
  void closeWriter();
  // Nobody reads any more: drops what is buffered and fails every later write.
  void closeReader();

 private:
  int32_t availableLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::unique_ptr<char[]> buffer_;
  int32_t in_ = -1;  // write index; -1 while empty
  int32_t out_ = 0;  // read index; equals in_ when full
  bool writerClosed_ = false;
  bool readerClosed_ = false;
};

}  // namespace zarvent::agent::server::piped
