// The reply pipe's blocks lent to the reader where they lie: order, records larger than a
// block, the ring as the bound on memory, closes from either side, and a slow writer's bytes
// not held back for a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/IOException.h"
#include "agent/server/piped/ParserPipedStream.h"

namespace zarvent::agent::server::piped {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pieces = std::vector<PipeBuffer::Piece>;

std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) % 256);
  return s;
}

// Everything up to the end, lent piece by piece; checks each piece's bound on the way.
std::string lendAll(ParserPipedInputStream& in, size_t* lends = nullptr) {
  std::string got;
  Pieces pieces;
  for (int32_t n; (n = in.lendWithin(pieces, 10s)) > 0; pieces.clear()) {
    size_t sum = 0;
    for (const auto& piece : pieces) {
      EXPECT_GT(piece.size, 0u);
      EXPECT_LE(piece.size, static_cast<size_t>(PipeBuffer::BLOCK));
      got.append(piece.data, piece.size);
      sum += piece.size;
    }
    EXPECT_EQ(sum, static_cast<size_t>(n));
    if (lends != nullptr) ++*lends;
    in.release();
  }
  return got;
}

// Writes of record size and far beyond a block (up to more than the whole ring) come out whole
// and in order, also when the reader mixes copying reads with lends.
TEST(PipeBlocksTest, WritesOfAnySizeComeOutInOrderThroughLends) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // cycled through until the data is written
    bool mixReads;
  };
  const std::vector<Case> cases{
      {"records", {1, 97, 400, 1500, 3}, false},
      {"a block and more", {PipeBuffer::BLOCK, PipeBuffer::BLOCK + 1, 200'000, 5}, false},
      {"longer than the ring", {PipeBuffer::SIZE * 2 + 12'345, 10}, false},
      {"lends and reads", {333, 70'000, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParserPipedStream pipe(10'000);
    const std::string data = pattern(3'000'000, static_cast<unsigned>(c.sizes.size()));
    std::thread writer([&] {
      size_t at = 0;
      for (size_t k = 0; at < data.size(); ++k) {
        size_t n = std::min(c.sizes[k % c.sizes.size()], data.size() - at);
        pipe.output()->write(data.data(), static_cast<int32_t>(at), static_cast<int32_t>(n));
        at += n;
      }
      pipe.output()->close();
    });
    std::string got;
    if (c.mixReads) {
      Pieces pieces;
      char buf[5000];
      for (int turn = 0;; ++turn) {
        pieces.clear();
        int32_t n = turn % 2 == 0 ? pipe.input()->lendWithin(pieces, 10s)
                                  : pipe.input()->read(buf, 0, sizeof buf);
        if (n <= 0) break;
        if (turn % 2 == 0) {
          for (const auto& piece : pieces) got.append(piece.data, piece.size);
        } else {
          got.append(buf, static_cast<size_t>(n));  // gives back the lend before it
        }
      }
    } else {
      got = lendAll(*pipe.input());
    }
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

// A reader that holds what it was lent (a client that stopped reading) stops the writer once
// the ring is full: no more is buffered than the ring, the lent bytes stay as they were written
// while the writer waits, and all goes on once they are given back.
TEST(PipeBlocksTest, AStalledReaderHoldsTheWriterAtTheRingsSize) {
  ParserPipedStream pipe(10'000);
  const std::string data = pattern(PipeBuffer::SIZE * 6 + 777);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 1000) {
      size_t n = std::min<size_t>(1000, data.size() - at);
      pipe.output()->write(data.data(), static_cast<int32_t>(at), static_cast<int32_t>(n));
      written = at + n;
    }
    pipe.output()->close();
  });
  auto until = Clock::now() + 10s;
  while (pipe.input()->available() < 1000 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  Pieces pieces;
  int32_t lent = pipe.input()->lendWithin(pieces, 10s);
  ASSERT_GT(lent, 0);
  std::string first;
  for (const auto& piece : pieces) first.append(piece.data, piece.size);
  ASSERT_EQ(first, data.substr(0, first.size()));

  // Held: the writer fills the rest of the ring and waits there.
  while (pipe.input()->available() < PipeBuffer::SIZE && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pipe.input()->available(), PipeBuffer::SIZE);
  EXPECT_LE(written.load(), static_cast<size_t>(PipeBuffer::SIZE));
  std::string again;
  for (const auto& piece : pieces) again.append(piece.data, piece.size);
  EXPECT_TRUE(again == first);

  pipe.input()->release();
  std::string got = first + lendAll(*pipe.input());
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

// A fast writer's bytes come in lends of several blocks, not one per write.
TEST(PipeBlocksTest, AFastWriterIsReadInBatchesNotPerWrite) {
  ParserPipedStream pipe(10'000);
  const std::string data = pattern(16 * PipeBuffer::SIZE);
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 300)
      pipe.output()->write(data.data(), static_cast<int32_t>(at),
                           static_cast<int32_t>(std::min<size_t>(300, data.size() - at)));
    pipe.output()->close();
  });
  size_t lends = 0;
  std::string got = lendAll(*pipe.input(), &lends);
  writer.join();
  EXPECT_TRUE(got == data);
  // 300-byte writes, so a lend per write would be some 14,000 lends; a loaded machine may cut
  // batches short at the linger, so only the order of magnitude is checked.
  EXPECT_LT(lends, data.size() / 300 / 10);
}

// Closing either end while the other waits ends the wait at once: a lend waiting for bytes
// sees the end, a writer waiting on a full ring or in a pause sees the reader gone.
TEST(PipeBlocksTest, ClosingEitherEndEndsTheOthersWait) {
  {
    ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
    auto lend = std::async(std::launch::async, [&] {
      Pieces pieces;
      return pipe.input()->lendWithin(pieces, 600s);
    });
    std::this_thread::sleep_for(20ms);
    pipe.output()->close();
    ASSERT_EQ(lend.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(lend.get(), 0);
  }
  {
    // The reader closes while it holds a lend and the writer waits for room.
    ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
    pipe.output()->write(pattern(1000));
    Pieces pieces;
    ASSERT_EQ(pipe.input()->lendWithin(pieces, 5s), 1000);
    auto writer = std::async(std::launch::async, [&]() -> std::string {
      try {
        pipe.output()->write(pattern(PipeBuffer::SIZE));
        return "no failure";
      } catch (const IOException& e) {
        return e.what();
      }
    });
    auto until = Clock::now() + 10s;
    while (pipe.input()->available() < PipeBuffer::SIZE && Clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(writer.wait_for(20ms), std::future_status::timeout);
    pipe.input()->close();
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(writer.get(), "Pipe closed");
    pieces.clear();
    EXPECT_EQ(pipe.input()->lendWithin(pieces, 5s), 0);
    EXPECT_TRUE(pieces.empty());
  }
  {
    ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
    auto pause = std::async(std::launch::async, [&] { return pipe.output()->pause(600s); });
    std::this_thread::sleep_for(20ms);
    pipe.input()->close();
    ASSERT_EQ(pause.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(pause.get());
    EXPECT_THROW(pipe.output()->write("x"), IOException);
  }
}

// A writer that writes a record now and then is not waited for: each record reaches a reader
// that waits with the reply's long time-out while the writer waits for it to arrive, so a
// record held back for a batch would stop the exchange.
TEST(PipeBlocksTest, ASlowWritersRecordsReachTheReaderWithoutABatch) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  constexpr int kRecords = 5;
  std::atomic<int> arrived{0};
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRecords; ++i) {
      pipe.output()->write(std::string(i == 0 ? "[\n" : ",\n") + "{\"n\":" + std::to_string(i) +
                           "}");
      auto until = Clock::now() + 10s;
      while (arrived <= i && Clock::now() < until) std::this_thread::sleep_for(1ms);
      if (arrived <= i) return false;
    }
    pipe.output()->write("\n]");
    pipe.output()->close();
    return true;
  });
  std::string got;
  Pieces pieces;
  for (int32_t n; (n = pipe.input()->lendWithin(pieces, 600s)) > 0; pieces.clear()) {
    for (const auto& piece : pieces) got.append(piece.data, piece.size);
    pipe.input()->release();
    arrived = static_cast<int>(std::count(got.begin(), got.end(), '}'));
  }
  ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(got, "[\n{\"n\":0},\n{\"n\":1},\n{\"n\":2},\n{\"n\":3},\n{\"n\":4}\n]");
}

// Records written one at a time, each just as the reader has taken the one before and goes back
// to wait for the next: every record must wake it (a wake-up lost in that race would leave the
// reader waiting for the reply's whole time-out).
TEST(PipeBlocksTest, ARecordWrittenJustAsTheReaderWaitsIsNotMissed) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  constexpr int kRounds = 1000;
  std::atomic<int> arrived{0};
  auto writer = std::async(std::launch::async, [&] {
    auto until = Clock::now() + 120s;
    for (int i = 0; i < kRounds; ++i) {
      pipe.output()->write("r");
      while (arrived <= i && Clock::now() < until) std::this_thread::yield();
      if (arrived <= i) break;
    }
    pipe.output()->close();
  });
  Pieces pieces;
  size_t got = 0;
  for (int32_t n; (n = pipe.input()->lendWithin(pieces, 600s)) > 0; pieces.clear()) {
    got += static_cast<size_t>(n);
    pipe.input()->release();
    arrived = static_cast<int>(got);
  }
  ASSERT_EQ(writer.wait_for(150s), std::future_status::ready);
  EXPECT_EQ(got, static_cast<size_t>(kRounds));
}

// The wait of lends counts toward the reply's time-out as reads do: steps that see nothing say
// so (-1) until the time-out has passed, then the end (0).
TEST(PipeBlocksTest, LendingInStepsEndsAtTheTimeOut) {
  ParserPipedStream pipe(300);
  Pieces pieces;
  auto start = Clock::now();
  int steps = 0;
  int32_t n;
  while ((n = pipe.input()->lendWithin(pieces, 50ms)) < 0 && steps < 1000) ++steps;
  EXPECT_EQ(n, 0);
  EXPECT_GE(steps, 1);
  EXPECT_GE(Clock::now() - start, 290ms);
  pipe.output()->write("ab");
  EXPECT_EQ(pipe.input()->lendWithin(pieces, 50ms), 2);
}

}  // namespace
}  // namespace zarvent::agent::server::piped
