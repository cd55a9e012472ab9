/*
 * Pins the exact bytes of the binary codec and of the typed values and string arrays built on it.
 * Most cases go both ways: written() encodes into a fresh buffer and returns its hex, then the
 * same hex is decoded and compared with the value. Malformed input goes through failure(), which
 * turns the exception into text, so both its class and its message are checked. A single const
 * codec serves the whole file, including two threads at once, so it must keep no state between
 * calls.
 */
#include "v8/swp/codec/BinaryCodecV1_0.h"

#include <gtest/gtest.h>

#include <thread>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/codec/CodecUtils.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::codec {
namespace {

using core::ChannelBuffer;
using test::hex;
using test::hexBuffer;
using test::toHex;

const BinaryCodecV1_0 kCodec;

template <class F>
std::string written(F f) {
  ChannelBuffer b = ChannelBuffer::dynamicBuffer(1);
  f(b);
  return toHex(b);
}

// Only core::Exception is turned into text; another exception type escapes and fails the test. An
// exception without a message yields just its class name, as the index errors below show.
template <class F>
std::string failure(std::string_view bytes, F f) {
  ChannelBuffer b = hexBuffer(bytes);
  try {
    f(b);
  } catch (const core::Exception& e) {
    return e.toString();
  }
  return "no failure";
}

// Seven bits a byte, lowest group first, with the top bit set while more follow. 300 is 0x2C + (2
// << 7), so it is written as AC 02. Negative values are treated as 32 unsigned bits, so -1 needs
// five bytes and ends in 0F, where the largest int ends in 07.
TEST(BinaryCodecTest, SizeForm) {
  struct Case {
    int32_t value;
    const char* bytes;
  } cases[] = {{0, "00"},
               {127, "7F"},
               {128, "80 01"},
               {300, "AC 02"},
               {16383, "FF 7F"},
               {16384, "80 80 01"},
               {2147483647, "FF FF FF FF 07"},
               {-1, "FF FF FF FF 0F"}};
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](auto& b) { kCodec.encodeSize(b, c.value); }), c.bytes) << c.value;
    ChannelBuffer b = hexBuffer(c.bytes);
    EXPECT_EQ(kCodec.decodeSize(b), c.value) << c.bytes;
    // Nothing may be left over, which shows that the decoder stops at the byte without the top
    // bit.
    EXPECT_EQ(b.readableBytes(), 0u);
  }
  // No byte limit: the sixth group is shifted by 35 mod 32 = 3 and the sum wraps.
  ChannelBuffer six = hexBuffer("FF FF FF FF FF 01");
  // The first five groups add up to 0xFFFFFFFF, that is -1, and the sixth adds 1 << 3 = 8, giving
  // 7. Joining the groups with a bitwise or would give -1 instead.
  EXPECT_EQ(kCodec.decodeSize(six), 7);
  // Both bytes announce another one, so the third read runs off the end.
  EXPECT_EQ(failure("FF FF", [](auto& b) { kCodec.decodeSize(b); }),
            "onec.v8.core.IndexOutOfBoundsException");
}

// The first byte gives its top bit to null and the next to "more follows", which leaves six value
// bits; later bytes carry seven as in the plain form. 300 is 0x2C + (4 << 6), so it becomes 6C 04.
// One byte therefore reaches only to 63, not 127.
TEST(BinaryCodecTest, NullableSizeForm) {
  struct Case {
    std::optional<int32_t> value;
    const char* bytes;
  } cases[] = {{std::nullopt, "80"},
               {0, "00"},
               {1, "01"},
               {63, "3F"},
               {64, "40 01"},
               {100, "64 01"},
               {300, "6C 04"},
               {8191, "7F 7F"},
               {8192, "40 80 01"},
               {2147483647, "7F FF FF FF 0F"},
               {-1, "7F FF FF FF 1F"}};
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](auto& b) { kCodec.encodeNullableSize(b, c.value); }), c.bytes);
    ChannelBuffer b = hexBuffer(c.bytes);
    EXPECT_EQ(kCodec.decodeNullableSize(b), c.value) << c.bytes;
    EXPECT_EQ(b.readableBytes(), 0u);
  }
  // Null has the single form 80. A first byte with the null bit and anything else set is refused
  // instead of being read as null.
  for (const char* bad : {"81", "C0", "FF"}) {
    EXPECT_EQ(failure(bad, [](auto& b) { kCodec.decodeNullableSize(b); }),
              "onec.v8.swp.codec.ServiceWireCodecException: null expected");
  }
}

// The length prefix is a nullable size and counts UTF-8 bytes, not characters: two two-byte
// letters give 04. This keeps null (80) apart from the empty text (00).
TEST(BinaryCodecTest, Texts) {
  struct Case {
    std::optional<std::string> value;
    const char* bytes;
  } cases[] = {{std::nullopt, "80"},
               {"", "00"},
               {"abc", "03 61 62 63"},
               {"\xD0\x9D\xD0\xB5", "04 D0 9D D0 B5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](auto& b) { kCodec.encodeString(b, c.value); }), c.bytes);
    ChannelBuffer b = hexBuffer(c.bytes);
    EXPECT_EQ(kCodec.decodeString(b), c.value);
  }
  std::string hundred(100, 'x');
  EXPECT_EQ(written([&](auto& b) { kCodec.encodeString(b, hundred); }).substr(0, 5), "64 01");
  // A byte that is not valid UTF-8 does not fail; it decodes to the replacement character U+FFFD.
  ChannelBuffer bad = hexBuffer("01 FF");
  EXPECT_EQ(kCodec.decodeString(bad), "\xEF\xBF\xBD");
  std::string big(1000, 'y');
  ChannelBuffer b = ChannelBuffer::dynamicBuffer();
  kCodec.encodeString(b, big);
  EXPECT_EQ(kCodec.decodeString(b), big);
  // A count beyond the bytes present, or negative, fails before copying.
  EXPECT_EQ(failure("05 61 62", [](auto& x) { kCodec.decodeString(x); }),
            "onec.v8.core.IndexOutOfBoundsException");
  // The prefix 7F FF FF FF 1F is the nullable form of -1.
  EXPECT_EQ(failure("7F FF FF FF 1F 61", [](auto& x) { kCodec.decodeString(x); }),
            "onec.v8.core.IndexOutOfBoundsException");
}

TEST(BinaryCodecTest, FixedWidthsBooleansAndUuids) {
  EXPECT_EQ(written([](auto& b) { kCodec.encodeShort(b, -2); }), "FF FE");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeInt(b, -2); }), "FF FF FF FE");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeLong(b, 1); }), "00 00 00 00 00 00 00 01");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeByte(b, -1); }), "FF");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeBoolean(b, true); }), "01");
  ChannelBuffer d = hexBuffer("3F F8 00 00 00 00 00 00");
  EXPECT_EQ(kCodec.decodeDouble(d), 1.5);
  // One buffer read in sequence, 2 + 2 + 4 + 8 + 1 + 1 = 18 bytes, so a read of the wrong width
  // would upset those after it. The pair FF FE appears twice to show the signed and unsigned
  // readings, -2 and 0xFFFE.
  ChannelBuffer s = hexBuffer("FF FE FF FE FF FF FF FE 80 00 00 00 00 00 00 00 FF 7F");
  EXPECT_EQ(kCodec.decodeShort(s), -2);
  EXPECT_EQ(kCodec.decodeUnsignedShort(s), 0xFFFE);
  EXPECT_EQ(kCodec.decodeInt(s), -2);
  EXPECT_EQ(kCodec.decodeLong(s), INT64_MIN);
  EXPECT_EQ(kCodec.decodeUnsignedByte(s), 0xFF);
  EXPECT_EQ(kCodec.decodeByte(s), 0x7F);
  core::UUID u(0x0011223344556677ULL, 0x8899AABBCCDDEEFFULL);
  EXPECT_EQ(written([&](auto& b) { kCodec.encodeUuid(b, u); }),
            "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  ChannelBuffer ub = hexBuffer("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  EXPECT_EQ(kCodec.decodeUuid(ub), u);
  ChannelBuffer bools = hexBuffer("00 01");
  EXPECT_FALSE(kCodec.decodeBoolean(bools));
  EXPECT_TRUE(kCodec.decodeBoolean(bools));
  // Only 00 and 01 are booleans; other values are not taken as true.
  EXPECT_EQ(failure("02", [](auto& b) { kCodec.decodeBoolean(b); }),
            "onec.v8.swp.codec.ServiceWireCodecException: boolean expected");
  EXPECT_EQ(failure("01 02 03", [](auto& b) { kCodec.decodeInt(b); }),
            "onec.v8.core.IndexOutOfBoundsException");
}

TEST(BinaryCodecTest, TypesEndpointIdsAndByteArrays) {
  EXPECT_EQ(written([](auto& b) { kCodec.encodeType(b, ServiceWireType::INT); }), "04");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeType(b, std::nullopt); }), "80");
  // Endpoint ids use the nullable size form, so an absent id is the single byte 80.
  EXPECT_EQ(written([](auto& b) { kCodec.encodeEndpointId(b, EndpointId(300)); }), "6C 04");
  EXPECT_EQ(written([](auto& b) { kCodec.encodeEndpointId(b, std::nullopt); }), "80");
  EXPECT_EQ(EndpointId(300).toString(), "12c");
  EXPECT_EQ(EndpointId(255).toString(), "ff");
  EXPECT_EQ(EndpointId(0).toString(), "0");
  EXPECT_EQ(EndpointId(-1).toString(), "ffffffff");
  // Ids compare as signed numbers although they print as unsigned hex: 1 ranks above -1, whose
  // text is ffffffff.
  EXPECT_EQ(EndpointId(1).compareTo(EndpointId(-1)), 1);
  ChannelBuffer e = hexBuffer("6C 04 80");
  EXPECT_EQ(kCodec.decodeEndpointId(e), EndpointId(300));
  EXPECT_EQ(kCodec.decodeEndpointId(e), std::nullopt);
  for (const char* bad : {"00", "0E", "7F"}) {
    EXPECT_EQ(failure(bad, [](auto& b) { kCodec.decodeType(b); }),
              "onec.v8.swp.codec.ServiceWireCodecException: type expected");
  }
  // The count is in the plain size form, so a byte array, unlike a text, has no null form.
  EXPECT_EQ(written([](auto& b) { kCodec.encodeByteArray(b, {1, 2, 3}); }), "03 01 02 03");
  ChannelBuffer arr = hexBuffer("03 01 02 03");
  EXPECT_EQ(kCodec.decodeByteArray(arr), (std::vector<uint8_t>{1, 2, 3}));
  // 05 05 FF FF FF FF 07 style counts: refused before any allocation.
  EXPECT_EQ(failure("FF FF FF FF 07 01", [](auto& b) { kCodec.decodeByteArray(b); }),
            "onec.v8.core.IndexOutOfBoundsException");
  // These bytes are a count of -1, which gets its own error instead of the index error for a count
  // that is too large.
  EXPECT_EQ(failure("FF FF FF FF 0F", [](auto& b) { kCodec.decodeByteArray(b); }),
            "onec.v8.core.NegativeArraySizeException: -1");
}

TEST(BinaryCodecTest, FactoryKnowsOnlyVersionOneZero) {
  BinaryCodecFactory f;
  EXPECT_TRUE(f.createCodec(0x0100));
  try {
    f.createCodec(0x0101);
    FAIL();
  } catch (const ServiceWireCodecException& e) {
    EXPECT_EQ(*e.getMessage(), "Unsupported codec version");
  }
}

// A type byte comes first, then the value in that type's own form; null is the type byte 80 with
// nothing after it.
TEST(CodecUtilsTest, TypedValues) {
  struct Case {
    TypedValue value;
    const char* bytes;
  } cases[] = {{std::monostate{}, "80"},       {true, "01 01"},
               {int8_t(-1), "02 FF"},          {int16_t(2), "03 00 02"},
               {int32_t(5), "04 00 00 00 05"}, {int64_t(1000), "05 00 00 00 00 00 00 03 E8"},
               {std::string("a"), "0A 01 61"}, {ServiceWireType::INT, "0C 04"},
               {EndpointId(1), "0D 01"}};
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](auto& b) { CodecUtils::encodeTypedValue(b, kCodec, c.value); }), c.bytes);
    ChannelBuffer b = hexBuffer(c.bytes);
    EXPECT_EQ(CodecUtils::decodeTypedValue(b, kCodec), c.value) << c.bytes;
  }
  // A text type followed by a null text decodes to the plain null value, so this input would not
  // be written back as the same bytes.
  ChannelBuffer absentText = hexBuffer("0A 80");
  EXPECT_EQ(CodecUtils::decodeTypedValue(absentText, kCodec), TypedValue(std::monostate{}));
  // Two stages can refuse a type byte. 06 to 09 and 0B pass the type decoder but have no typed
  // value here, while 00 and 0E are not types at all.
  struct Bad {
    const char* bytes;
    const char* error;
  } bad[] = {{"06", "unexpected data type"}, {"07", "unexpected data type"},
             {"08", "unexpected data type"}, {"09", "unexpected data type"},
             {"0B", "unexpected data type"}, {"00", "type expected"},
             {"0E", "type expected"},        {"81", "null expected"},
             {"01 02", "boolean expected"}};
  for (const auto& c : bad) {
    EXPECT_EQ(failure(c.bytes, [](auto& b) { CodecUtils::decodeTypedValue(b, kCodec); }),
              std::string("onec.v8.swp.codec.ServiceWireCodecException: ") + c.error)
        << c.bytes;
  }
  ChannelBuffer out = ChannelBuffer::dynamicBuffer();
  try {
    CodecUtils::encodeTypedValue(out, kCodec, 1.5);
    FAIL();
  } catch (const core::IllegalArgumentException& e) {
    EXPECT_EQ(*e.getMessage(), "unsupported type for encoding");
  }
  // The refusal comes before the type byte is written, so the caller's buffer holds no
  // half-written value.
  EXPECT_EQ(out.readableBytes(), 0u);
}

TEST(CodecUtilsTest, StringArrays) {
  // Count 3, then "a" as 01 61, null as 80 and the empty text as 00.
  ChannelBuffer b = hexBuffer("03 01 61 80 00");
  auto a = CodecUtils::decodeStringArray(b, kCodec);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "a");
  EXPECT_EQ(a[1], std::nullopt);
  EXPECT_EQ(a[2], "");
  EXPECT_EQ(failure("FF FF FF FF 07 00", [](auto& x) { CodecUtils::decodeStringArray(x, kCodec); }),
            "onec.v8.core.IndexOutOfBoundsException");
  EXPECT_EQ(failure("FF FF FF FF 0F", [](auto& x) { CodecUtils::decodeStringArray(x, kCodec); }),
            "onec.v8.core.NegativeArraySizeException: -1");
}

TEST(BinaryCodecTest, OneCodecServesSeveralThreads) {
  // Returns its verdict as text so that assertions stay on the main thread. Lengths from 0 to 299
  // and numbers up to 1999 * 977 = 1953023 take the prefixes through one to four bytes.
  auto work = [] {
    std::string out;
    for (int i = 0; i < 2000; ++i) {
      ChannelBuffer b = ChannelBuffer::dynamicBuffer();
      kCodec.encodeString(b, std::string(static_cast<size_t>(i % 300), 'q'));
      kCodec.encodeNullableSize(b, i * 977);
      auto s = kCodec.decodeString(b);
      auto n = kCodec.decodeNullableSize(b);
      if (s->size() != static_cast<size_t>(i % 300) || *n != i * 977) out = "mismatch";
    }
    return out;
  };
  std::string r1, r2;
  std::thread t1([&] { r1 = work(); });
  std::thread t2([&] { r2 = work(); });
  // r1 and r2 are written by the threads without a lock, so they may be read only after both
  // joins.
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "");
  EXPECT_EQ(r2, "");
}

}  // namespace
}  // namespace zarvent::v8::swp::codec
