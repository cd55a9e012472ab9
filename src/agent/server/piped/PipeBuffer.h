// The ring buffer that the two ends of a record pipe share, with the two closed flags. One thread
// writes and one reads. Bytes move without a lock: each side owns its own count of bytes, and a
// side that must wait sleeps on a word of its own that the other side clears to wake it.
// Writers block while the buffer is full, readers while it is empty; a side is woken only when it
// sleeps and there is something for it. A reader that finds little data lets up to three
// quarters of the buffer gather for at most LINGER, so a fast writer wakes it once per batch
// rather than once per record, and still has room to go on while the reader wakes; an idle pipe
// costs no CPU (a sleeping side is only ever woken) and a close is seen at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvent::agent::server::piped {

class PipeBuffer {
 public:
  static constexpr int32_t SIZE = 262144;
  // What a reader lets gather before it is woken, and for how long at most.
  static constexpr int32_t BATCH = SIZE * 3 / 4;
  static constexpr std::chrono::microseconds LINGER{1000};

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
  // True once closeReader() ran: a writer with long pauses between writes can look here.
  bool readerClosed() const { return readerClosed_.load(); }
  // The writer has closed and every byte was read (or the reader closed).
  bool drained() const { return readerClosed_.load() || (writerClosed_.load() && buffered() == 0); }
  // Waits up to `timeout` for the reader to close; true once it has. A producer pausing between
  // records waits here, so a reply whose client left ends the pause at once.
  bool awaitReaderClosed(std::chrono::milliseconds timeout);

 private:
  int32_t buffered() const { return static_cast<int32_t>(written_.load() - taken_.load()); }
  bool closed() const { return writerClosed_.load() || readerClosed_.load(); }
  // Wakes a sleeping reader once what it waits for is there.
  void wakeReader();
  // Wakes both sides after an end was closed.
  void wakeBoth();

  std::unique_ptr<char[]> buffer_;
  // Each side's own figures on a cache line of their own, so that one side's frequent updates
  // do not slow the other side's reads.
  alignas(64) std::atomic<uint64_t> written_{0};  // bytes ever written; only the writer adds
  std::atomic<int32_t> writerSleeps_{0};          // 1 while the writer sleeps on a full buffer
  alignas(64) std::atomic<uint64_t> taken_{0};    // bytes ever read; only the reader adds
  std::atomic<int32_t> readerWants_{0};           // bytes a sleeping reader waits for; 0 if awake
  alignas(64) std::atomic<bool> writerClosed_{false};
  std::atomic<bool> readerClosed_{false};
  std::atomic<int32_t> readerOpen_{1};  // cleared, and its sleepers woken, when the reader closes
};

}  // namespace zarvent::agent::server::piped
