#include "agent/server/piped/PipeBuffer.h"

#include <algorithm>
#include <cstring>

#include "agent/server/IOException.h"

namespace zarvent::agent::server::piped {

PipeBuffer::PipeBuffer() : buffer_(std::make_unique<char[]>(SIZE)) {}

std::unique_lock<std::mutex> PipeBuffer::lock() const {
  // Both sides hold the lock only for a few index updates or one record's copy, so a short spin
  // mostly gets it without putting this thread to sleep and making the holder wake it.
  for (int spin = 0; spin < 100; ++spin) {
    if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(mutex_);
}

int32_t PipeBuffer::availableLocked() const {
  if (in_ < 0) return 0;
  if (in_ == out_) return SIZE;
  return in_ > out_ ? in_ - out_ : SIZE - out_ + in_;
}

int32_t PipeBuffer::available() const {
  auto held = lock();
  return availableLocked();
}

bool PipeBuffer::readerWantsWake() {
  bool wake = readerWants_ > 0 && availableLocked() >= readerWants_;
  if (wake) readerWants_ = 0;
  return wake;
}

void PipeBuffer::write(const char* bytes, size_t length) {
  std::unique_lock<std::mutex> held = lock();
  bool wakeReader = false;
  while (length > 0) {
    if (closedLocked()) throw IOException("Pipe closed");
    if (in_ == out_) {
      // Full: the reader must hear of it before this side sleeps.
      if (wakeReader || readerWantsWake()) readable_.notify_one();
      wakeReader = false;
      writerWaits_ = true;
      writable_.wait(held, [this] { return in_ != out_ || closedLocked(); });
      writerWaits_ = false;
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
    wakeReader = readerWantsWake() || wakeReader;
  }
  held.unlock();
  // After the unlock, so that the reader does not wake into a held lock.
  if (wakeReader) readable_.notify_one();
}

int32_t PipeBuffer::read(char* dst, int32_t length, std::chrono::milliseconds timeout) {
  if (length <= 0) return 0;
  std::unique_lock<std::mutex> held = lock();
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + timeout;
  const int32_t enough = std::min(length, BATCH);
  if (availableLocked() < enough && !closedLocked()) {
    // Let a batch gather, but not for long: a writer that goes quiet is not waited for.
    const auto lingerEnd = std::min(deadline, now + LINGER);
    while (availableLocked() < enough && !closedLocked()) {
      readerWants_ = enough;
      if (readable_.wait_until(held, lingerEnd) == std::cv_status::timeout) break;
    }
    while (in_ < 0 && !closedLocked()) {
      readerWants_ = 1;
      if (readable_.wait_until(held, deadline) == std::cv_status::timeout) break;
    }
    readerWants_ = 0;
  }
  if (in_ < 0 || readerClosed_) return 0;

  // The writer only ever fills free space, so the buffered bytes can be copied without the lock;
  // they are given back as free space afterwards.
  const int32_t start = out_;
  const int32_t take = std::min(availableLocked(), length);
  held.unlock();
  const int32_t first = std::min(take, SIZE - start);
  std::memcpy(dst, buffer_.get() + start, static_cast<size_t>(first));
  if (take > first) std::memcpy(dst + first, buffer_.get(), static_cast<size_t>(take - first));
  held = lock();
  if (readerClosed_) return take;
  out_ = (start + take) % SIZE;
  if (out_ == in_) {
    in_ = -1;
    out_ = 0;
  }
  bool wakeWriter = writerWaits_;
  held.unlock();
  if (wakeWriter) writable_.notify_one();
  return take;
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
