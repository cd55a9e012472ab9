#include "agent/server/piped/PipeBuffer.h"

#include <algorithm>
#include <cstring>

#include "agent/server/IOException.h"

namespace zarvent::agent::server::piped {

// A side about to sleep stores its wish with a full fence and then tests the other side's count.
// The reader stores its count with a full fence too and then tests the writer's wish, so a full
// writer is always woken. The writer, on the hot path, publishes each write with a plain release
// store: a fence there would stall every record on the copy it just made. The one race this
// leaves, a reader that falls asleep just as a write lands unseen, is bounded by the reader
// looking again every LINGER while a batch gathers and every RECHECK while it waits for a first
// byte.

PipeBuffer::PipeBuffer() : buffer_(std::make_unique<char[]>(SIZE)) {}

std::unique_lock<std::mutex> PipeBuffer::lockBriefly() {
  for (int spin = 0; spin < 200; ++spin) {
    if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(mutex_);
}

int32_t PipeBuffer::available() const { return readerClosed_.load() ? 0 : buffered(); }

void PipeBuffer::wakeReader() {
  int32_t wants = readerWants_.load(std::memory_order_acquire);
  if (wants <= 0 || buffered() < wants) return;
  if (!readerWants_.compare_exchange_strong(wants, 0)) return;
  // Taking the lock waits until a reader between its test and its sleep really sleeps, so the
  // notice cannot pass it by. That takes a moment only: spin rather than sleep on the lock.
  lockBriefly().unlock();
  readable_.notify_one();
}

void PipeBuffer::write(const char* bytes, size_t length) {
  while (length > 0) {
    if (closed()) throw IOException("Pipe closed");
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const auto room = static_cast<size_t>(SIZE - static_cast<int32_t>(written - taken_.load()));
    if (room == 0) {
      // Full: the reader must hear of it before this side sleeps.
      wakeReader();
      std::unique_lock<std::mutex> held(mutex_);
      writerSleeps_.store(true);
      while (buffered() == SIZE && !closed()) writable_.wait_for(held, RECHECK);
      writerSleeps_.store(false);
      continue;
    }
    const size_t at = written % SIZE;
    const size_t n = std::min({room, length, SIZE - at});
    std::memcpy(buffer_.get() + at, bytes, n);
    written_.store(written + n, std::memory_order_release);
    bytes += n;
    length -= n;
  }
  wakeReader();
}

int32_t PipeBuffer::read(char* dst, int32_t length, std::chrono::milliseconds timeout) {
  if (length <= 0 || readerClosed_.load()) return 0;
  const int32_t enough = std::min(length, BATCH);
  if (buffered() < enough && !closed()) {
    std::unique_lock<std::mutex> held(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + timeout;
    // Let a batch gather, but not for long: a writer that goes quiet is not waited for.
    const auto lingerEnd = std::min(deadline, now + LINGER);
    for (;;) {
      readerWants_.store(enough);
      if (buffered() >= enough || closed()) break;
      if (readable_.wait_until(held, lingerEnd) == std::cv_status::timeout) break;
    }
    for (;;) {
      readerWants_.store(1);
      if (buffered() > 0 || closed()) break;
      auto now2 = std::chrono::steady_clock::now();
      if (now2 >= deadline) break;
      readable_.wait_until(held, std::min(deadline, now2 + RECHECK));
    }
    readerWants_.store(0);
  }
  if (readerClosed_.load()) return 0;

  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const auto take = static_cast<int32_t>(
      std::min<uint64_t>(written_.load() - taken, static_cast<uint64_t>(length)));
  if (take == 0) return 0;
  const auto at = static_cast<int32_t>(taken % SIZE);
  const int32_t first = std::min(take, SIZE - at);
  std::memcpy(dst, buffer_.get() + at, static_cast<size_t>(first));
  if (take > first) std::memcpy(dst + first, buffer_.get(), static_cast<size_t>(take - first));
  taken_.store(taken + static_cast<uint64_t>(take));
  if (writerSleeps_.load()) {
    { std::lock_guard<std::mutex> hold(mutex_); }
    writable_.notify_one();
  }
  return take;
}

void PipeBuffer::closeWith(std::atomic<bool>& flag) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    flag.store(true);
  }
  readable_.notify_all();
  writable_.notify_all();
}

void PipeBuffer::closeWriter() { closeWith(writerClosed_); }

void PipeBuffer::closeReader() {
  writerClosed_.store(true);
  closeWith(readerClosed_);
}

}  // namespace zarvent::agent::server::piped
