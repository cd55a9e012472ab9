/*
 * Checks the deflate support from its lookup by name to its limit on inflated output. Streams are
 * raw deflate, without a zlib header, and the tests cover round trips, damaged or shortened input
 * and output that grows too large. Most inputs come from the deflater under test, but the very
 * large ones are put together directly with zlib by zeroBomb.
 */
#include "v8/swp/compression/CompressionSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/compression/CompressionException.h"

namespace zarvent::v8::swp::compression {
namespace {

using core::ChannelBuffer;

std::shared_ptr<ICompressionSupport> deflate() {
  return CompressionSupportFactory().createCompression("deflate");
}

std::string inflateFailure(const ChannelBuffer& b) {
  try {
    deflate()->getInflater().inflateBuffer(b);
  } catch (const CompressionException& e) {
    return e.toString();
  }
  return "no failure";
}

// A raw deflate stream of `mebibytes` MiB of zeros built from one repeated 1 MiB block, so a
// gibibyte bomb takes milliseconds to make.
std::vector<uint8_t> zeroBomb(size_t mebibytes) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream with a 32 KiB window and no header or checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 20);
  // One call per piece is enough, because a MiB of zeros shrinks to far less than the output
  // buffer.
  auto run = [&](int flush, size_t inputBytes) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(inputBytes);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The helper deflate() above hides zlib's function of the same name; this call still finds it
    // because z_stream is a global type and argument-dependent lookup searches its namespace.
    deflate(&z, flush);
    return std::vector<uint8_t>(out.data(), out.data() + (out.size() - z.avail_out));
  };
  auto first = run(Z_SYNC_FLUSH, zeros.size());
  // Made after the first piece, so it may refer back to earlier zeros. Each copy also follows at
  // least 1 MiB of zeros, and the sync flush ends on a byte boundary, so copies can be joined end
  // to end.
  auto repeat = run(Z_SYNC_FLUSH, zeros.size());
  auto last = run(Z_FINISH, 0);
  deflateEnd(&z);
  std::vector<uint8_t> stream = first;
  // Starts at 1 because the first piece already holds one MiB; mebibytes must be at least 1.
  for (size_t i = 1; i < mebibytes; ++i) stream.insert(stream.end(), repeat.begin(), repeat.end());
  stream.insert(stream.end(), last.begin(), last.end());
  return stream;
}

TEST(CompressionSupportFactoryTest, KnowsDeflateInAnyCase) {
  CompressionSupportFactory f;
  for (const char* yes : {"deflate", "DEFLATE", "Deflate"}) EXPECT_TRUE(f.createCompression(yes));
  for (const char* no : {"gzip", "deflate ", ""}) EXPECT_FALSE(f.createCompression(no));
}

TEST(CompressionSupportTest, RoundTripsRawStreams) {
  auto c = deflate();
  // Empty maps to empty both ways, although zlib itself would write a few bytes for empty input.
  EXPECT_EQ(c->getDeflater().deflateBuffer(ChannelBuffer()).readableBytes(), 0u);
  EXPECT_EQ(c->getInflater().inflateBuffer(ChannelBuffer()).readableBytes(), 0u);
  auto abc = c->getDeflater().deflateBuffer(ChannelBuffer::copiedBuffer("abc"));
  // 0x78 is the usual first byte of a zlib header.
  EXPECT_NE(abc.getUnsignedByte(0), 0x78);
  EXPECT_EQ(c->getInflater().inflateBuffer(abc).toString(), "abc");
  // A zlib-header decompressor refuses the raw stream.
  std::vector<uint8_t> out(16);
  uLongf outLen = out.size();
  EXPECT_NE(uncompress(out.data(), &outLen, abc.readableSpan().data(), abc.readableBytes()), Z_OK);

  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  auto packed = c->getDeflater().deflateBuffer(ChannelBuffer::copiedBuffer(big));
  EXPECT_EQ(c->getInflater().inflateBuffer(packed).toString(), big);
  ChannelBuffer trailing = ChannelBuffer::dynamicBuffer();
  trailing.writeBytes(packed);
  trailing.writeBytes(test::hex("01 02 03"));
  // Bytes after the final block are ignored, not reported.
  EXPECT_EQ(c->getInflater().inflateBuffer(trailing).toString(), big);
  // The same deflater gives the same bytes again, so earlier calls leave nothing behind in it.
  auto again = c->getDeflater().deflateBuffer(ChannelBuffer::copiedBuffer("abc"));
  EXPECT_EQ(test::toHex(again), test::toHex(abc));
}

TEST(CompressionSupportTest, RefusesBadStreams) {
  // 07 has its three low bits set: a final block of type 3, which deflate reserves.
  EXPECT_EQ(inflateFailure(test::hexBuffer("07")),
            "onec.v8.swp.compression.CompressionException: onec.v8.core.DataFormatException: "
            "invalid block type");
  try {
    deflate()->getInflater().inflateBuffer(test::hexBuffer("07"));
  } catch (const CompressionException& e) {
    ASSERT_TRUE(e.getCause());
    EXPECT_TRUE(e.getCause()->isExactly<core::DataFormatException>());
  }
  auto packed = deflate()->getDeflater().deflateBuffer(
      ChannelBuffer::copiedBuffer(std::string(5000, 'x') + "tail"));
  EXPECT_EQ(
      inflateFailure(packed.slice(0, packed.readableBytes() - 2)),
      "onec.v8.swp.compression.CompressionException: deflate stream ends before its final block");
  // 00 opens a stored block that is not final, and its length fields are absent.
  EXPECT_EQ(
      inflateFailure(test::hexBuffer("00")),
      "onec.v8.swp.compression.CompressionException: deflate stream ends before its final block");
}

TEST(CompressionSupportTest, CapsInflatedOutput) {
  // 64 MiB is exactly the limit of 67108864 bytes and still passes; only going beyond it fails.
  auto exact = ChannelBuffer::wrappedBuffer(zeroBomb(64));
  EXPECT_EQ(deflate()->getInflater().inflateBuffer(exact).readableBytes(), 64u << 20);
  auto bomb = ChannelBuffer::wrappedBuffer(zeroBomb(1024));
  EXPECT_EQ(
      inflateFailure(bomb),
      "onec.v8.swp.compression.CompressionException: inflated payload exceeds 67108864 bytes");
}

}  // namespace
}  // namespace zarvent::v8::swp::compression
