#include "agent/server/piped/PipeBuffer.h"

#include <algorithm>
#include <cstring>

#include "agent/server/IOException.h"

namespace zarvent::agent::server::piped {

PipeBuffer::PipeBuffer() : buffer_(std::make_unique<char[]>(SIZE)) {}

int32_t PipeBuffer::availableLocked() const {
  if (in_ < 0) return 0;
  if (in_ == out_) return SIZE;
  return in_ > out_ ? in_ - out_ : SIZE - out_ + in_;
}

int32_t PipeBuffer::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return availableLocked();
}

void PipeBuffer::write(const char* bytes, size_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (length > 0) {
    if (writerClosed_ || readerClosed_) throw IOException("Pipe closed");
    if (in_ == out_) {
      writable_.wait(lock, [this] { return in_ != out_ || writerClosed_ || readerClosed_; });
      continue;
    }
    if (in_ < 0) in_ = out_ = 0;
    int32_t room = in_ < out_ ? out_ - in_ : SIZE - in_;
    size_t n = std::min(static_cast<size_t>(room), length);
    std::memcpy(buffer_.get() + in_, bytes, n);
    in_ += static_cast<int32_t>(n);
    if (in_ == SIZE) in_ = 0;
    bytes += n;
    length -= n;
    readable_.notify_all();
  }
}

int32_t PipeBuffer::read(char* dst, int32_t length, std::chrono::milliseconds timeout) {
  if (length <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  readable_.wait_until(lock, deadline,
                       [this] { return in_ >= 0 || writerClosed_ || readerClosed_; });
  int32_t taken = 0;
  while (in_ >= 0 && taken < length) {
    int32_t run = in_ > out_ ? in_ - out_ : SIZE - out_;
    int32_t n = std::min(run, length - taken);
    std::memcpy(dst + taken, buffer_.get() + out_, static_cast<size_t>(n));
    taken += n;
    out_ += n;
    if (out_ == SIZE) out_ = 0;
    if (out_ == in_) {
      in_ = -1;
      out_ = 0;
    }
  }
  if (taken > 0) writable_.notify_all();
  return taken;
}

void PipeBuffer::closeWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writerClosed_ = true;
  }
  readable_.notify_all();
  writable_.notify_all();
}

void PipeBuffer::closeReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writerClosed_ = true;
    readerClosed_ = true;
    in_ = -1;
    out_ = 0;
  }
  readable_.notify_all();
  writable_.notify_all();
}

}  // namespace zarvent::agent::server::piped
