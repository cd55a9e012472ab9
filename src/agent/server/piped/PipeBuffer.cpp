#include "agent/server/piped/PipeBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

#include "agent/server/IOException.h"

namespace zarvent::agent::server::piped {

// A side about to sleep stores its wish in its word and then tests the other side's count; it
// sleeps only while the word still holds that wish. The other side changes its count, then (after
// a full fence) tests the word and clears it before it wakes. Either the sleeper sees the new
// count or the waker sees the wish, so no wake-up is lost and a sleeping side needs no timer: an
// idle pipe costs no CPU.
//
// A fence after every write would make each record wait for its bytes to reach the cache, so
// where the system has it, the writer's half of that fence is paid by the reader instead, once
// per wait for a first byte: a barrier (membarrier) that every running thread of the process
// passes. A reader that lets a batch gather needs none: a wake-up missed then costs no more than
// the linger it sleeps at most.

namespace {

using std::chrono::steady_clock;

// Sleeps while `word` holds `expected`, at most until `until` (time_point::max(): no limit); may
// return early.
void sleepOn(std::atomic<int32_t>& word, int32_t expected, steady_clock::time_point until) {
  const bool limited = until != steady_clock::time_point::max();
  auto left = limited ? until - steady_clock::now() : steady_clock::duration::max();
  if (left <= steady_clock::duration::zero()) return;
#if defined(__linux__)
  timespec relative{};
  if (limited) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    relative = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            limited ? &relative : nullptr, nullptr, 0);
#else
  if (word.load() == expected)
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(left, std::chrono::milliseconds(1)));
#endif
}

void wake(std::atomic<int32_t>& word) {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
#else
  (void)word;
#endif
}

// Whether the process can use the barrier that spares the writer its fence. Registering for it
// waits for a grace period of the kernel once threads run, which would delay the first reply by
// some milliseconds, so it is done while the program starts, before its threads.
#if defined(__linux__) && defined(SYS_membarrier)
const bool barrierRegistered =
    ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
const bool barrierRegistered = false;
#endif

// A full fence on every running thread of the process, the caller's included.
void processBarrier() {
#if defined(__linux__) && defined(SYS_membarrier)
  ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
}

}  // namespace

// Not zero-filled: the reader only ever sees bytes the writer put in, and a small reply then
// touches only the pages it uses.
PipeBuffer::PipeBuffer() : buffer_(new char[SIZE]), readerFences_(barrierRegistered) {}

int32_t PipeBuffer::available() const { return readerClosed_.load() ? 0 : buffered(); }

void PipeBuffer::wakeReader() {
  // Orders the write just published before the look at the reader's word (see above).
  if (readerFences_) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  int32_t wants = readerWants_.load(std::memory_order_acquire);
  if (wants <= 0 || buffered() < wants) return;
  if (readerWants_.compare_exchange_strong(wants, 0)) wake(readerWants_);
}

void PipeBuffer::write(const char* bytes, size_t length) {
  while (length > 0) {
    if (closed()) throw IOException("Pipe closed");
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const auto room = static_cast<size_t>(SIZE - static_cast<int32_t>(written - taken_.load()));
    if (room == 0 && full_) {
      full_();
      continue;
    }
    if (room == 0) {
      // Full: the reader must hear of it before this side sleeps, and this side sleeps until
      // a block or more is free again, not just the first bytes of it.
      std::atomic_thread_fence(std::memory_order_seq_cst);  // this wake-up must not be missed
      wakeReader();
      while (SIZE - buffered() < ROOM && !closed()) {
        writerSleeps_.store(1);
        if (SIZE - buffered() < ROOM && !closed())
          sleepOn(writerSleeps_, 1, steady_clock::time_point::max());
        writerSleeps_.store(0);
      }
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

void PipeBuffer::awaitData(int32_t enough, std::chrono::milliseconds timeout) {
  if (buffered() >= enough || closed()) return;
  const auto now = steady_clock::now();
  const auto deadline = now + timeout;
  // A batch may gather, but not for long: a writer that goes quiet is not waited for. A wake-up
  // the writer misses here costs no more than the linger.
  const auto lingerEnd = std::min(deadline, now + LINGER);
  for (;;) {
    readerWants_.store(enough);
    if (buffered() >= enough || closed() || steady_clock::now() >= lingerEnd) break;
    sleepOn(readerWants_, enough, lingerEnd);
  }
  // Then the first byte, up to the time-out: this wait must not miss the writer's next write.
  for (;;) {
    if (buffered() > 0 || closed() || steady_clock::now() >= deadline) break;
    readerWants_.store(1);
    if (readerFences_) processBarrier();
    if (buffered() > 0 || closed()) break;
    sleepOn(readerWants_, 1, deadline);
  }
  readerWants_.store(0);
}

void PipeBuffer::releaseBytes(int32_t count) {
  if (count <= 0) return;
  taken_.store(taken_.load(std::memory_order_relaxed) + static_cast<uint64_t>(count));
  // The store above is a full fence: either the writer sees the room or this side sees it
  // sleeping. It is woken only once a block is free.
  if (writerSleeps_.load() != 0 && SIZE - buffered() >= ROOM && writerSleeps_.exchange(0) != 0)
    wake(writerSleeps_);
}

void PipeBuffer::release() {
  releaseBytes(lent_);
  lent_ = 0;
}

int32_t PipeBuffer::read(char* dst, int32_t length, std::chrono::milliseconds timeout) {
  release();
  if (length <= 0 || readerClosed_.load()) return 0;
  awaitData(std::min(length, BATCH), timeout);
  if (readerClosed_.load()) return 0;

  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const auto take = static_cast<int32_t>(
      std::min<uint64_t>(written_.load() - taken, static_cast<uint64_t>(length)));
  if (take == 0) return 0;
  const auto at = static_cast<int32_t>(taken % SIZE);
  const int32_t first = std::min(take, SIZE - at);
  std::memcpy(dst, buffer_.get() + at, static_cast<size_t>(first));
  if (take > first) std::memcpy(dst + first, buffer_.get(), static_cast<size_t>(take - first));
  releaseBytes(take);
  return take;
}

int32_t PipeBuffer::lend(std::vector<Piece>& pieces, std::chrono::milliseconds timeout) {
  release();
  if (readerClosed_.load()) return 0;
  awaitData(BATCH, timeout);
  if (readerClosed_.load()) return 0;

  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const auto take = static_cast<int32_t>(written_.load() - taken);
  for (int32_t done = 0; done < take;) {
    const auto at = static_cast<int32_t>((taken + static_cast<uint64_t>(done)) % SIZE);
    const int32_t n = std::min(take - done, BLOCK - at % BLOCK);
    pieces.push_back({buffer_.get() + at, static_cast<size_t>(n)});
    done += n;
  }
  lent_ = take;
  return take;
}

void PipeBuffer::wakeBoth() {
  readerWants_.store(0);
  wake(readerWants_);
  writerSleeps_.store(0);
  wake(writerSleeps_);
}

void PipeBuffer::closeWriter() {
  writerClosed_.store(true);
  wakeBoth();
}

void PipeBuffer::closeReader() {
  writerClosed_.store(true);
  readerClosed_.store(true);
  wakeBoth();
  readerOpen_.store(0);
  wake(readerOpen_);
}

bool PipeBuffer::awaitReaderClosed(std::chrono::milliseconds timeout) {
  const auto until = steady_clock::now() + timeout;
  while (readerOpen_.load() != 0 && steady_clock::now() < until) sleepOn(readerOpen_, 1, until);
  return readerOpen_.load() == 0;
}

}  // namespace zarvent::agent::server::piped
