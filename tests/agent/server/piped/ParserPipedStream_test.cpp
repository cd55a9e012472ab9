/*
 * Exercises a bounded in-memory pipe whose two ends are used from different threads. A write
 * blocks while PIPE_SIZE bytes lie unread, and a read blocks until there are bytes, the writer
 * closes or the time-out passes; it returns 0 in both of the last cases, so the tests tell them
 * apart by elapsed time. Closing one end wakes the other, and writes then throw IOException. Tests
 * that need a blocked writer first poll available() until the buffer is full, with a deadline so
 * that a fault cannot hang them.
 */
#include "agent/server/piped/ParserPipedStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "agent/server/IOException.h"

namespace zarvent::agent::server::piped {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bytes repeat with period 251, which does not divide a power of two, so a lost or repeated
// stretch shows up as a shift: 16384 missing bytes move the text by 69 places. Zero bytes occur,
// so the data must be handled by length.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

TEST(ParserPipedStreamTest, ReaderGetsWhatWasWrittenThenTheEnd) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  pipe.output()->write("[\n");
  pipe.output()->close();
  char buf[16384];
  // A read returns what is there instead of waiting to fill the buffer.
  EXPECT_EQ(pipe.input()->read(buf, 0, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "[\n");
  EXPECT_EQ(pipe.input()->read(buf, 0, sizeof buf), 0);
  EXPECT_EQ(pipe.input()->read(buf, 0, sizeof buf), 0);
}

TEST(ParserPipedStreamTest, ReadTakesAtMostWhatIsAsked) {
  ParserPipedStream pipe(1000);
  std::string data = pattern(300);
  pipe.output()->write(data);
  char buf[100];
  EXPECT_EQ(pipe.input()->read(buf, 0, 100), 100);
  EXPECT_EQ(std::string(buf, 100), data.substr(0, 100));
  EXPECT_EQ(pipe.input()->available(), 200);
}

TEST(ParserPipedStreamTest, WriterBlocksWhileFullAndGoesOnAsTheReaderTakesPieces) {
  ParserPipedStream pipe(10'000);
  // Two and a half times the buffer, so the write cannot finish until the reader has taken bytes.
  const std::string data = pattern(ParserPipedStream::PIPE_SIZE * 5 / 2);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    pipe.output()->write(data.data(), 0, static_cast<int32_t>(data.size()));
    written = true;
    pipe.output()->close();
  });
  // The writer fills the buffer and waits there.
  auto until = Clock::now() + 5s;
  while (pipe.input()->available() < ParserPipedStream::PIPE_SIZE && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  // Gives a writer that failed to block time to go past the limit before the checks.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pipe.input()->available(), ParserPipedStream::PIPE_SIZE);
  EXPECT_FALSE(written);

  std::string got;
  char buf[7000];
  // A time-out would end this loop with 0 as well, which is why the size is compared afterwards.
  for (int n; (n = pipe.input()->read(buf, 0, sizeof buf)) > 0;) got.append(buf, n);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_EQ(got, data);
}

// Record-sized writes from a fast writer, read in pieces while the writer goes on: every byte
// arrives once and in order, also across the wrap of the ring.
TEST(ParserPipedStreamTest, ManySmallWritesArriveIntactWhileReadConcurrently) {
  ParserPipedStream pipe(10'000);
  const std::string data = pattern(3'000'000);
  std::thread writer([&] {
    // Sizes run 1, 8, 15 and so on, then stay between 7 and 1506. The step adds the old n to the
    // position before choosing the next, and the last write is cut to what remains.
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n % 1500 + 7)
      pipe.output()->write(data.data(), static_cast<int32_t>(at),
                           static_cast<int32_t>(std::min(n, data.size() - at)));
    pipe.output()->close();
  });
  std::string got;
  char buf[16384 + 997];  // the most a read below asks for
  // Asks for 1, 998, 1995 bytes and so on, at most 16383 + 997 = 17380, so read and write
  // boundaries keep falling in different places.
  for (int32_t n, ask = 1; (n = pipe.input()->read(buf, 0, ask)) > 0; ask = ask % 16384 + 997)
    got.append(buf, static_cast<size_t>(n));
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  // A plain comparison keeps a failure from printing both three-million-byte strings.
  EXPECT_TRUE(got == data);
}

// A reader waiting on an empty pipe gets a lone small write promptly, and a reader asking for
// no more than is buffered gets it without waiting for more.
TEST(ParserPipedStreamTest, ASmallWriteReachesAWaitingReaderPromptly) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16384];
    int32_t n = pipe.input()->read(buf, 0, sizeof buf);
    return std::make_pair(n, Clock::now());
  });
  // Lets the reader reach its wait first; otherwise it might find the bytes already there and the
  // wake-up would go untested.
  std::this_thread::sleep_for(30ms);
  auto written = Clock::now();
  pipe.output()->write("[\n");
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  auto [n, at] = reader.get();
  EXPECT_EQ(n, 2);
  EXPECT_LT(at - written, 200ms);

  pipe.output()->write("{\"a\":1}");
  char buf[16384];
  auto start = Clock::now();
  EXPECT_EQ(pipe.input()->read(buf, 0, sizeof buf), 7);
  EXPECT_LT(Clock::now() - start, 200ms);
  pipe.output()->write("abc");
  EXPECT_EQ(pipe.input()->read(buf, 0, 3), 3);
}

TEST(ParserPipedStreamTest, ReadGivesZeroAfterTheTimeOut) {
  ParserPipedStream pipe(60);
  char buf[10];
  auto start = Clock::now();
  EXPECT_EQ(pipe.input()->read(buf, 0, 10), 0);
  // Slightly under the 60 ms asked for, to allow for timer rounding.
  EXPECT_GE(Clock::now() - start, 55ms);
}

TEST(ParserPipedStreamTest, ClosingTheWriterWakesAWaitingReaderAtOnce) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  // The future is declared after the pipe and its destructor waits for the thread, so the pipe
  // outlives the reader even when an assertion leaves the test early.
  auto reader = std::async(std::launch::async, [&] {
    char buf[10];
    return pipe.input()->read(buf, 0, 10);
  });
  std::this_thread::sleep_for(20ms);
  auto start = Clock::now();
  pipe.output()->close();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(ParserPipedStreamTest, ClosingTheReaderReleasesABlockedWriterAtOnce) {
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  // The explicit return type copies the message out while the exception still exists; a deduced
  // type would return a dangling pointer.
  auto writer = std::async(std::launch::async, [&]() -> std::string {
    try {
      pipe.output()->write(pattern(ParserPipedStream::PIPE_SIZE + 20'000));
      return "no failure";
    } catch (const IOException& e) {
      return e.what();
    }
  });
  auto until = Clock::now() + 5s;
  while (pipe.input()->available() < ParserPipedStream::PIPE_SIZE && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  auto start = Clock::now();
  pipe.input()->close();
  ASSERT_EQ(writer.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(writer.get(), "Pipe closed");
  EXPECT_LT(Clock::now() - start, 500ms);
  // Closing the reader discards the full buffer instead of leaving it to be read.
  EXPECT_EQ(pipe.input()->available(), 0);
  EXPECT_THROW(pipe.output()->write("x"), IOException);
}

TEST(ParserPipedStreamTest, WritesFailOnceEitherEndIsClosed) {
  ParserPipedStream a(100);
  a.output()->close();
  EXPECT_THROW(a.output()->write("x"), IOException);

  ParserPipedStream b(100);
  b.output()->write("abc");
  b.input()->close();  // drops the unread bytes
  char buf[4];
  EXPECT_EQ(b.input()->read(buf, 0, 4), 0);
  EXPECT_THROW(b.output()->write("x"), IOException);
}

TEST(ParserPipedStreamTest, DroppingAnEndClosesIt) {
  std::shared_ptr<ParserPipedInputStream> input;
  {
    ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
    // Holds the input alone, so the end of the block drops the last reference to the output, which
    // must count as closing it. The byte written before that still arrives ahead of the end.
    input = pipe.input();
    pipe.output()->write("]");
  }
  char buf[4];
  EXPECT_EQ(input->read(buf, 0, 4), 1);
  EXPECT_EQ(input->read(buf, 0, 4), 0);  // at once, not after the time-out

  std::shared_ptr<ParserPipedOutputStream> output;
  {
    ParserPipedStream pipe(100);
    // The reverse case: the reader's end goes with the pipe, and the surviving writer is refused
    // instead of filling a buffer nobody reads.
    output = pipe.output();
  }
  EXPECT_THROW(output->write("x"), IOException);
}

}  // namespace
}  // namespace zarvent::agent::server::piped
