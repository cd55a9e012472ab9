#include "agent/server/BufferedRandomAccessFileStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/server/IOException.h"
#include "agent/server/StateTestSupport.h"

namespace zarvent::agent::server {
namespace {

using testing::MemoryFile;
using testing::TempDir;

std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(BufferedRandomAccessFileStreamTest, StartsAtTheFilePositionWithoutTouchingTheFile) {
  auto file = std::make_shared<MemoryFile>(digits(1000));
  file->seek(500);
  file->seeks = 0;
  BufferedRandomAccessFileStream stream(file, 64);
  EXPECT_EQ(stream.getPosition(), 500);
  stream.seek(500);
  EXPECT_EQ(file->seeks, 0);
  EXPECT_EQ(file->reads, 0);
  EXPECT_EQ(stream.read(), 'a' + 500 % 26);
  EXPECT_EQ(stream.getPosition(), 501);
}

TEST(BufferedRandomAccessFileStreamTest, SignedAndUnsignedByteReads) {
  auto file = std::make_shared<MemoryFile>(std::string("\xC3\xFF\xC3\xFF\x00", 5));
  BufferedRandomAccessFileStream stream(file, 4);
  EXPECT_EQ(stream.bread(), -61);
  EXPECT_EQ(stream.bread(), -1);  // signed reads cannot tell 0xFF from the end
  EXPECT_EQ(stream.read(), 195);
  EXPECT_EQ(stream.read(), 255);  // the parser's read tells them apart
  EXPECT_EQ(stream.read(), 0);    // the fifth byte comes from a refill
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stream.read(), BufferedRandomAccessFileStream::END_OF_DATA);
    EXPECT_EQ(stream.bread(), -1);
  }
}

TEST(BufferedRandomAccessFileStreamTest, ByteFFInARealFileIsADataByte) {
  TempDir dir;
  testing::writeFile(dir / "ff.log", std::string("a\xFF", 2));
  BufferedRandomAccessFileStream stream(RandomAccessFile::open(dir / "ff.log"), 2'097'152);
  EXPECT_EQ(stream.read(), 'a');
  EXPECT_EQ(stream.read(), 0xFF);
  EXPECT_EQ(stream.read(), -1);
}

TEST(BufferedRandomAccessFileStreamTest, ByteReadsRefillAcrossBufferBoundariesAndShortReads) {
  std::string data = digits(100);
  for (int64_t chunk : {0, 3}) {
    auto file = std::make_shared<MemoryFile>(data, chunk);
    BufferedRandomAccessFileStream stream(file, 7);
    std::string got;
    for (int b; (b = stream.read()) != -1;) {
      got += static_cast<char>(b);
      ASSERT_EQ(stream.getPosition(), static_cast<int64_t>(got.size()));
    }
    EXPECT_EQ(got, data) << "chunk " << chunk;
  }
}

TEST(BufferedRandomAccessFileStreamTest, SeekWindow) {
  auto file = std::make_shared<MemoryFile>(digits(64));
  BufferedRandomAccessFileStream stream(file, 16);
  EXPECT_EQ(stream.read(), 'a');  // buffers [0, 16)
  ASSERT_EQ(file->reads, 1);

  stream.seek(8);  // inside: cursor only
  EXPECT_EQ(stream.read(), 'a' + 8);
  stream.seek(0);  // start of the window
  EXPECT_EQ(stream.read(), 'a');
  EXPECT_EQ(file->reads, 1);
  EXPECT_EQ(file->seeks, 0);

  stream.seek(16);  // the window's end: nothing left unread, next read refills from 16
  EXPECT_EQ(file->seeks, 0);
  EXPECT_EQ(stream.getPosition(), 16);
  EXPECT_EQ(stream.read(), 'a' + 16);
  EXPECT_EQ(file->reads, 2);
  EXPECT_EQ(file->seeks, 0);

  stream.seek(40);  // outside: the file moves and the buffer is dropped
  EXPECT_EQ(file->seeks, 1);
  EXPECT_EQ(stream.getPosition(), 40);
  EXPECT_EQ(stream.read(), 'a' + 40 % 26);
  stream.seek(3);  // backwards beyond the window
  EXPECT_EQ(file->seeks, 2);
  EXPECT_EQ(stream.read(), 'a' + 3);
}

TEST(BufferedRandomAccessFileStreamTest, NegativeSeekFailsAndChangesNothing) {
  auto file = std::make_shared<MemoryFile>(digits(10));
  BufferedRandomAccessFileStream stream(file, 4);
  stream.read();
  try {
    stream.seek(-1);
    FAIL() << "no failure";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Negative seek offset");
  }
  EXPECT_EQ(stream.getPosition(), 1);
  EXPECT_EQ(stream.read(), 'b');
}

TEST(BufferedRandomAccessFileStreamTest, BlockReads) {
  auto file = std::make_shared<MemoryFile>(digits(23), 5);
  BufferedRandomAccessFileStream stream(file, 8);
  std::vector<char> dst(40, '#');
  EXPECT_EQ(stream.read(dst.data(), 2, 20), 20);  // crosses several refills and short reads
  EXPECT_EQ(std::string(dst.data() + 2, 20), digits(20));
  EXPECT_EQ(dst[1], '#');
  EXPECT_EQ(stream.read(dst.data(), 0, 10), 3);
  EXPECT_EQ(std::string(dst.data(), 3), digits(23).substr(20));
  EXPECT_EQ(stream.read(dst.data(), 0, 10), -1);
}

// A block larger than what the buffer holds takes the buffered bytes, then the rest straight
// from the file (also in short reads); byte reads, seeks and the end behave as with a refill.
TEST(BufferedRandomAccessFileStreamTest, LargeBlockReadsBypassTheBuffer) {
  const int32_t size = 4 * BufferedRandomAccessFileStream::DIRECT_READ;
  const std::string data = digits(size_t(size));
  for (int64_t chunk : {int64_t(0), int64_t(BufferedRandomAccessFileStream::DIRECT_READ / 3)}) {
    auto file = std::make_shared<MemoryFile>(data, chunk);
    const int32_t buffer = BufferedRandomAccessFileStream::DIRECT_READ * 3 / 2;
    BufferedRandomAccessFileStream stream(file, buffer);
    EXPECT_EQ(stream.read(), 'a');  // buffers the start
    std::vector<char> dst(size_t(size), '#');
    const int32_t block = size / 2;
    ASSERT_EQ(stream.read(dst.data(), 1, block), block) << chunk;
    EXPECT_EQ(std::string(dst.data() + 1, size_t(block)), data.substr(1, size_t(block)));
    EXPECT_EQ(dst[0], '#');
    EXPECT_EQ(stream.getPosition(), 1 + block);
    EXPECT_EQ(stream.read(), data[size_t(1 + block)]);
    stream.seek(5);
    EXPECT_EQ(stream.read(), data[5]);
    EXPECT_EQ(stream.read(dst.data(), 0, size), size - 6) << "stops at the end";
    EXPECT_EQ(std::string(dst.data(), size_t(size - 6)), data.substr(6));
    EXPECT_EQ(stream.getPosition(), size);
    EXPECT_EQ(stream.read(dst.data(), 0, size), -1);
    EXPECT_EQ(stream.read(), BufferedRandomAccessFileStream::END_OF_DATA);
  }
}

TEST(BufferedRandomAccessFileStreamTest, StringReadsInsideAndAcrossTheBuffer) {
  std::string text = "x\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82y";  // xПриветy
  auto file = std::make_shared<MemoryFile>(text + text);
  BufferedRandomAccessFileStream stream(file, 20);
  std::string inside = stream.readString(static_cast<int32_t>(text.size()));
  std::string across = stream.readString(static_cast<int32_t>(text.size()));  // 6 bytes buffered
  EXPECT_EQ(inside, text);
  EXPECT_EQ(across, text);
  EXPECT_EQ(stream.readString(5), "");
}

TEST(BufferedRandomAccessFileStreamTest, StringReadStopsAtTheEndOfTheFile) {
  auto file = std::make_shared<MemoryFile>("abcdefgh");
  BufferedRandomAccessFileStream stream(file, 4);
  stream.seek(4);
  EXPECT_EQ(stream.readString(10), "efgh");
  EXPECT_EQ(stream.getPosition(), 8);
}

TEST(BufferedRandomAccessFileStreamTest, StringReadReplacesBytesThatDoNotDecode) {
  auto file =
      std::make_shared<MemoryFile>(std::string("a\xFF"
                                               "b\xD0",
                                               4));
  BufferedRandomAccessFileStream stream(file, 64);
  EXPECT_EQ(stream.readString(4),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(BufferedRandomAccessFileStreamTest, ReadStripNewLine) {
  struct Case {
    std::string data;
    int32_t length;
    std::string expected;
    int64_t positionAfter;
  };
  const std::vector<Case> cases = {
      {"\r\nabc\r\ndef\n", 11, "abc\r\ndef", 11},
      {"\r\n", 2, "", 2},
      {"abc", 0, "", 0},
      {"\n\nab", 10, "ab", 4},
      {"", 3, "", 0},
  };
  for (const auto& c : cases) {
    for (int32_t bufferSize : {3, 64}) {
      auto file = std::make_shared<MemoryFile>(c.data);
      BufferedRandomAccessFileStream stream(file, bufferSize);
      EXPECT_EQ(stream.readStripNewLine(c.length), c.expected) << c.data;
      EXPECT_EQ(stream.getPosition(), c.positionAfter) << c.data;
    }
  }
}

TEST(BufferedRandomAccessFileStreamTest, CloseClosesTheFileAndLaterReadsFail) {
  auto file = std::make_shared<MemoryFile>("abc");
  BufferedRandomAccessFileStream stream(file, 4);
  EXPECT_EQ(stream.read(), 'a');
  stream.close();
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(file->closes, 1);
  EXPECT_THROW(stream.read(), IOException);
  EXPECT_THROW(stream.bread(), IOException);
  EXPECT_THROW(stream.seek(0), IOException);
  stream.close();
  EXPECT_EQ(file->closes, 1);
}

TEST(BufferedRandomAccessFileStreamTest, ReadFailuresReachTheCaller) {
  struct FailingFile : MemoryFile {
    FailingFile() : MemoryFile("abc") {}
    int64_t read(char*, int64_t) override { throw IOException("Input/output error"); }
  };
  BufferedRandomAccessFileStream stream(std::make_shared<FailingFile>(), 4);
  EXPECT_THROW(stream.read(), IOException);
  EXPECT_THROW(stream.readString(2), IOException);
  EXPECT_THROW(BufferedRandomAccessFileStream(std::make_shared<MemoryFile>(""), -1),
               std::invalid_argument);
}

}  // namespace
}  // namespace zarvent::agent::server
