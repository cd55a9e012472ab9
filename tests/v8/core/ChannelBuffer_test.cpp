#include "v8/core/ChannelBuffer.h"

#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"

namespace zarvent::v8::core {
namespace {

using test::hex;
using test::toHex;

TEST(ChannelBufferTest, GrowsOnWriteAndReadsInOrder) {
  ChannelBuffer b = ChannelBuffer::dynamicBuffer(2);
  for (int i = 0; i < 300; ++i) b.writeByte(i);
  EXPECT_EQ(b.readableBytes(), 300u);
  EXPECT_EQ(b.readUnsignedByte(), 0);
  EXPECT_EQ(b.readByte(), 1);
  uint8_t three[3];
  b.readBytes(three, 3);
  EXPECT_EQ(three[2], 4);
  EXPECT_EQ(b.readerIndex(), 5u);
  b.setReaderIndex(255);
  EXPECT_EQ(b.readByte(), -1);
}

TEST(ChannelBufferTest, ReadPastTheEndFailsWithoutMessageAndMovesNothing) {
  ChannelBuffer b = ChannelBuffer::wrappedBuffer(hex("01 02"));
  uint8_t dst[3] = {9, 9, 9};
  try {
    b.readBytes(dst, 3);
    FAIL();
  } catch (const IndexOutOfBoundsException& e) {
    EXPECT_FALSE(e.getMessage());
    EXPECT_EQ(e.toString(), "onec.v8.core.IndexOutOfBoundsException");
  }
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(b.readerIndex(), 0u);
  EXPECT_THROW(b.readSlice(3), IndexOutOfBoundsException);
  b.skipBytes(2);
  EXPECT_THROW(b.readUnsignedByte(), IndexOutOfBoundsException);
}

TEST(ChannelBufferTest, SlicesShareStorageAndSurviveGrowth) {
  ChannelBuffer b = ChannelBuffer::dynamicBuffer(4);
  b.writeBytes(hex("AA BB CC DD"));
  b.readByte();
  ChannelBuffer s = b.readSlice(2);
  EXPECT_EQ(toHex(s), "BB CC");
  for (int i = 0; i < 1000; ++i) b.writeByte(0x11);  // moves b to new storage
  EXPECT_EQ(toHex(s), "BB CC");
  EXPECT_EQ(b.readUnsignedByte(), 0xDD);
  EXPECT_EQ(toHex(b.slice(0, 2)), "AA BB");
  EXPECT_THROW(s.writeByte(1), BufferOverflowException);
}

TEST(ChannelBufferTest, WrapsSeveralParts) {
  auto a = ChannelBuffer::wrappedBuffer(hex("01 02"));
  auto e = ChannelBuffer();
  auto c = ChannelBuffer::wrappedBuffer(hex("03"));
  EXPECT_EQ(toHex(ChannelBuffer::wrappedBuffer({a, e, c})), "01 02 03");
  EXPECT_EQ(toHex(ChannelBuffer::wrappedBuffer({e, c})), "03");
  EXPECT_EQ(ChannelBuffer::wrappedBuffer({e}).readableBytes(), 0u);
}

}  // namespace
}  // namespace zarvent::v8::core
