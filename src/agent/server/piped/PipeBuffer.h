// The buffer that the two ends of a record pipe share, with the two closed flags: a fixed ring of
// BLOCKS blocks of BLOCK bytes, made once, so a reply's memory stays the same whatever its
// client's speed (a full ring is the writer's back-pressure). One thread writes and one reads.
// The writer copies each write in after the last; a write longer than a block spans the next
// ones, whole and in order. The reader either copies bytes out (read) or borrows them where they
// lie (lend, then release once they are sent), so a sender hands the blocks to the socket
// without copying them. Bytes move without a lock: each side owns its own count of bytes, and a
// side that must wait sleeps on a word of its own that the other side clears to wake it, only
// when it sleeps and enough is there for it: a reader lets up to BATCH gather for at most
// LINGER, and a writer that found the ring full waits until ROOM is free again. So a fast pipe
// wakes each side about once per few blocks rather than once per record, a slow one still
// delivers its bytes within LINGER, an idle one costs no CPU and a close is seen at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zarvent::agent::server::piped {

class PipeBuffer {
 public:
  static constexpr int32_t BLOCK = 65536;
  // Eight blocks (512 KiB a reply) rather than four: a fast writer wakes its reader, and each
  // wake-up costs the writer a system call, once per seven blocks instead of once per three.
  static constexpr int32_t BLOCKS = 8;
  static constexpr int32_t SIZE = BLOCK * BLOCKS;
  // What a reader lets gather before it is woken, and for how long at most.
  static constexpr int32_t BATCH = SIZE - BLOCK;
  static constexpr std::chrono::microseconds LINGER{1000};
  // What must be free again before a writer waiting on a full ring is woken.
  static constexpr int32_t ROOM = BLOCK;
  static_assert(BATCH <= SIZE - ROOM, "a writer waiting for room must leave the reader enough");

  // Bytes lent to the reader where they lie in the ring.
  struct Piece {
    const char* data;
    size_t size;
  };

  PipeBuffer();
  PipeBuffer(const PipeBuffer&) = delete;
  PipeBuffer& operator=(const PipeBuffer&) = delete;

  // Makes a full ring call `full` instead of waiting for the reader: for a writer that runs on
  // the reader's own thread, where `full` lends what is buffered, sends it and releases it (or
  // closes the reader). Set before the first write and cleared after the last, by that thread.
  void onFull(std::function<void()> full) { full_ = std::move(full); }
  // Copies all bytes in, waiting while the ring is full. Throws IOException("Pipe closed") once
  // either end is closed, also while waiting.
  void write(const char* bytes, size_t length);
  // Takes up to `length` buffered bytes, waiting up to `timeout` for the first one unless the
  // writer has closed. Returns the count, 0 at the end of the data or when the time ran out.
  int32_t read(char* dst, int32_t length, std::chrono::milliseconds timeout);
  // Gives back what an earlier lend() lent, waits as read() does, then lends every buffered
  // byte: appends them to `pieces` in order, one piece per block at most. Returns their count
  // (0 as read() does). The bytes stay unchanged, and their room is not reused, until release()
  // or the next lend() or read().
  int32_t lend(std::vector<Piece>& pieces, std::chrono::milliseconds timeout);
  // Gives back all that lend() lent, for the writer to reuse.
  void release();
  // Bytes buffered now (lent ones included).
  int32_t available() const;
  // No more bytes come; what is buffered can still be read.
  void closeWriter();
  // Nobody reads any more: drops what is buffered and fails every later write.
  void closeReader();
  // True once closeReader() ran: a writer with long pauses between writes can look here.
  bool readerClosed() const { return readerClosed_.load(); }
  // The writer has closed and every byte was read (or the reader closed).
  bool drained() const {
    return readerClosed_.load() || (writerClosed_.load() && buffered() == lent_);
  }
  // Waits up to `timeout` for the reader to close; true once it has. A producer pausing between
  // records waits here, so a reply whose client left ends the pause at once.
  bool awaitReaderClosed(std::chrono::milliseconds timeout);

 private:
  int32_t buffered() const { return static_cast<int32_t>(written_.load() - taken_.load()); }
  bool closed() const { return writerClosed_.load() || readerClosed_.load(); }
  // Waits until `enough` bytes are buffered, the pipe closed or the time ran out; once the
  // first byte is there, for at most LINGER more.
  void awaitData(int32_t enough, std::chrono::milliseconds timeout);
  // Gives back the first `count` bytes of the ring's data, waking the writer if it waits for
  // the room.
  void releaseBytes(int32_t count);
  // Wakes a sleeping reader once what it waits for is there.
  void wakeReader();
  // Wakes both sides after an end was closed.
  void wakeBoth();

  std::unique_ptr<char[]> buffer_;
  std::function<void()> full_;  // see onFull()
  // Whether the reader fences for the writer before it waits for a first byte (see the .cpp).
  const bool readerFences_;
  // Each side's own figures on a cache line of their own, so that one side's frequent updates
  // do not slow the other side's reads.
  alignas(64) std::atomic<uint64_t> written_{0};  // bytes ever written; only the writer adds
  std::atomic<int32_t> writerSleeps_{0};          // 1 while the writer sleeps on a full ring
  alignas(64) std::atomic<uint64_t> taken_{0};    // bytes ever given back; only the reader adds
  std::atomic<int32_t> readerWants_{0};           // bytes a sleeping reader waits for; 0 if awake
  int32_t lent_ = 0;                              // the reader's: bytes lent and not given back
  alignas(64) std::atomic<bool> writerClosed_{false};
  std::atomic<bool> readerClosed_{false};
  std::atomic<int32_t> readerOpen_{1};  // cleared, and its sleepers woken, when the reader closes
};

}  // namespace zarvent::agent::server::piped
