/*
 * Checks how messages become frames and how a byte stream becomes messages again. Encoder tests
 * compare whole frames as hex, while decoder tests feed pieces and record messages, errors and
 * refusals in the order they come out. An error costs only the bytes read for it and decoding goes
 * on, whereas a refusal ends decoding for good. The last tests take the decoder to its largest
 * body and show that huge counts inside a small frame do not lead to large allocations.
 */
#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/internal/MessageDecoderHandler.h"
#include "v8/swp/internal/MessageEncoderHandler.h"

namespace zarvent::v8::swp::internal {
namespace {

using core::ChannelBuffer;
using messages::MessageType;
using test::hex;
using test::toHex;

std::shared_ptr<const messages::WireFormatV1_0> wireFormat() {
  return std::make_shared<messages::WireFormatV1_0>(std::make_shared<codec::BinaryCodecFactory>(),
                                                    nullptr);
}

std::string frameOf(const messages::IServiceWireMessage& m) {
  MessageEncoderHandler encoder(wireFormat());
  auto parts = encoder.encode(m);
  return toHex(ChannelBuffer::wrappedBuffer(parts));
}

// A frame is a type byte, the body length in plain size form and the body. NEGOTIATE is the
// exception and goes out with neither type nor length.
TEST(MessageEncoderTest, Frames) {
  EXPECT_EQ(frameOf(messages::KeepAliveMessage()), "10 00");
  EXPECT_EQ(frameOf(messages::StartTlsMessage()), "03 00");
  EXPECT_EQ(frameOf(messages::ConnectMessage({})), "01 01 00");
  EXPECT_EQ(frameOf(messages::NegotiateMessage(0x1C535750, 0x0100, 0x0100)),
            "1C 53 57 50 01 00 01 00");
  // Length 5 is one byte of id, two of the second argument and two of payload. Id 100 below needs
  // two bytes in the nullable form, so its length is 6.
  EXPECT_EQ(frameOf(messages::EndpointMessage(EndpointId(5), 0, test::hexBuffer("AA BB"))),
            "0E 05 05 00 00 AA BB");
  EXPECT_EQ(frameOf(messages::EndpointMessage(EndpointId(100), 0, test::hexBuffer("AA BB"))),
            "0E 06 64 01 00 00 AA BB");
  EXPECT_EQ(frameOf(messages::EndpointMessage(std::nullopt, 1, ChannelBuffer())), "0E 03 80 00 01");
  // Here n is the wanted body length, and the array's own count takes one byte up to 127 and two
  // from 128. So 128 is 1 + 127 and 200 is 2 + 198; a body of 129 cannot be made this way. Offset
  // 3 skips the type byte and its space.
  auto lengthOf = [](size_t n) {
    std::string f =
        frameOf(messages::SaslChallengeMessage(std::vector<uint8_t>(n - (n > 128 ? 2 : 1))));
    return f.substr(3, n >= 128 ? 5 : 2);
  };
  EXPECT_EQ(lengthOf(127), "7F");
  EXPECT_EQ(lengthOf(128), "80 01");
  EXPECT_EQ(lengthOf(200), "C8 01");
}

TEST(MessageEncoderTest, PayloadIsNotCopiedAndFailuresReachTheWriter) {
  MessageEncoderHandler encoder(wireFormat());
  ChannelBuffer payload = test::hexBuffer("01 02 03");
  auto parts = encoder.encode(messages::EndpointMessage(EndpointId(1), 0, payload));
  ASSERT_EQ(parts.size(), 3u);
  // Equal pointers show that the payload part shares the caller's memory, so the payload must not
  // be changed while the parts are in use.
  EXPECT_EQ(parts[2].readableSpan().data(), payload.readableSpan().data());

  ChannelPipeline pipeline;
  pipeline.set(ChannelPipeline::ENCODER, std::make_shared<MessageEncoderHandler>(wireFormat()));
  core::ExceptionPtr failure;
  // The encoder's exception arrives through the write callback instead of being thrown from write,
  // and it arrives before write returns.
  pipeline.write(std::make_shared<messages::ConnectAckMessage>(codec::ParameterMap{}),
                 [&](const core::ExceptionPtr& f) { failure = f; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(
      failure->toString(),
      "onec.v8.core.IllegalArgumentException: expected onec.v8.swp.messages.ConnectAckMessage");
}

// Feeds a stream in the pieces given and lists what came out.
struct Decoded {
  std::vector<std::string> events;
  bool refused = false;
};

Decoded decode(const std::vector<std::vector<uint8_t>>& pieces) {
  MessageDecoderHandler decoder(wireFormat());
  Decoded d;
  MessageDecoderHandler::Sink sink{
      [&](messages::MessagePtr m) { d.events.push_back(m->toString()); },
      [&](const core::ExceptionPtr& e) { d.events.push_back("error " + e->toString()); },
      [&](const std::string& reason) {
        d.events.push_back("refused " + reason);
        d.refused = true;
      }};
  // One decoder takes all the pieces, so partial frames carry over. Feeding goes on after a
  // refusal, which lets tests see that nothing more comes out.
  for (const auto& p : pieces) decoder.feed(ChannelBuffer::copiedBuffer(p), sink);
  return d;
}

// The second frame's body is 8 bytes: 01 73 is "s", 03 31 2E 30 is "1.0", 05 the endpoint and 80
// null parameters, which print as {} just like the zero count in the first frame.
const char* kStream =
    "02 01 00 "                       // CONNECT_ACK {}
    "0C 08 01 73 03 31 2E 30 05 80 "  // ENDPOINT_OPEN_ACK
    "0E 05 05 00 01 AA BB "           // ENDPOINT_MESSAGE
    "10 00 "                          // KEEP_ALIVE
    "04 01 80 "                       // DISCONNECT
    "0E 03 80 00 01";                 // ENDPOINT_MESSAGE without id, empty

TEST(MessageDecoderTest, GivesTheSameMessagesWhateverTheSplit) {
  auto bytes = hex(kStream);
  auto whole = decode({bytes});
  EXPECT_EQ(whole.events,
            (std::vector<std::string>{
                "CONNECT_ACK[ {} ]",
                "ENDPOINT_OPEN_ACK[ service=[ name='s' version='1.0' ], endpoint=5, params={} ]",
                "ENDPOINT_MESSAGE[endpoint=5, payload=2 bytes]", "KEEP_ALIVE", "DISCONNECT",
                "ENDPOINT_MESSAGE[endpoint=null, payload=0 bytes]"}));
  // One byte at a time, then every cut into two, so a split falls inside each type, length and
  // body that has room for one.
  std::vector<std::vector<uint8_t>> single;
  for (uint8_t b : bytes) single.push_back({b});
  EXPECT_EQ(decode(single).events, whole.events);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> a(bytes.begin(), bytes.begin() + cut), b(bytes.begin() + cut, bytes.end());
    EXPECT_EQ(decode({a, b}).events, whole.events) << cut;
  }
}

TEST(MessageDecoderTest, PartialFramesWaitAndErrorsConsumeWhatTheyRead) {
  MessageDecoderHandler decoder(wireFormat());
  int messages = 0;
  MessageDecoderHandler::Sink sink{[&](messages::MessagePtr) { ++messages; }, {}, {}};
  // The length 05 covers 05, 00 01, AA and BB, so the message may appear only with the last piece.
  for (const char* piece : {"0E", "05 05", "00 01 AA", "BB"}) {
    decoder.feed(test::hexBuffer(piece), sink);
    if (std::string(piece) != "BB") EXPECT_EQ(messages, 0) << piece;
  }
  EXPECT_EQ(messages, 1);

  EXPECT_EQ(decode({hex("11 00")}).events,
            (std::vector<std::string>{
                "error onec.v8.core.IllegalArgumentException: unknown message type"}));
  // 11 is consumed alone; 00 then waits as the next type byte... and 00 00 is a framed NEGOTIATE.
  EXPECT_EQ(
      decode({hex("11 00 00 10 00")}).events,
      (std::vector<std::string>{"error onec.v8.core.IllegalArgumentException: unknown message type",
                                "error onec.v8.core.IllegalArgumentException: unknown message type",
                                "KEEP_ALIVE"}));
  EXPECT_EQ(
      decode({hex("00 00 10 00")}).events,
      (std::vector<std::string>{"error onec.v8.core.IllegalArgumentException: unknown message type",
                                "KEEP_ALIVE"}));
  // 81 is a malformed nullable count. The whole frame is consumed, so the next one is still found
  // at the right place.
  EXPECT_EQ(
      decode({hex("02 01 81 10 00")}).events,
      (std::vector<std::string>{
          "error onec.v8.swp.ServiceWireFormatException: Message format error", "KEEP_ALIVE"}));
  // The body is empty, so reading its count must fail at the frame's end and not borrow the 10 of
  // the next frame.
  EXPECT_EQ(
      decode({hex("02 00 10 00")}).events,
      (std::vector<std::string>{"error onec.v8.core.IndexOutOfBoundsException", "KEEP_ALIVE"}));
}

TEST(MessageDecoderTest, RefusesFrameLengthsAsSoonAsTheyAreRead) {
  struct Case {
    const char* bytes;
    const char* reason;
  } cases[] = {
      {"0E 80 80 80 80 80 01", "refused frame length field longer than 5 bytes"},
      {"0E 80 80 80 80 80", "refused frame length field longer than 5 bytes"},
      {"0E FF FF FF FF 0F", "refused negative frame length"},
      {"0E 81 80 80 08", "refused frame length 16777217 above 16777216"},
      {"10 00 0E 80 80 80 80 80 80 80 80", "refused frame length field longer than 5 bytes"}};
  for (const auto& c : cases) {
    // The second piece is a valid KEEP_ALIVE that must not be delivered after a refusal.
    auto d = decode({hex(c.bytes), hex("10 00")});
    EXPECT_TRUE(d.refused) << c.bytes;
    EXPECT_EQ(d.events.back(), c.reason) << c.bytes;
    // Only the case that starts with 10 has a KEEP_ALIVE ahead of the bad length, and that one
    // must still be delivered.
    EXPECT_EQ(std::count(d.events.begin(), d.events.end(), "KEEP_ALIVE"),
              std::string(c.bytes).starts_with("10") ? 1 : 0);
  }
}

TEST(MessageDecoderTest, AcceptsABodyOfExactlySixteenMebibytes) {
  MessageDecoderHandler decoder(wireFormat());
  std::vector<std::string> out;
  MessageDecoderHandler::Sink sink{
      [&](messages::MessagePtr m) { out.push_back(m->toString()); },
      [&](const core::ExceptionPtr& e) { out.push_back(e->toString()); },
      [&](const std::string& r) { out.push_back(r); }};
  // The length is 8 << 21 = 16777216, exactly the limit. Three body bytes come with it, so
  // 16777213 remain, all of them payload.
  decoder.feed(test::hexBuffer("0E 80 80 80 08 01 00 00"), sink);
  std::vector<uint8_t> chunk(65536, 0x5A);
  size_t left = 16u * 1024 * 1024 - 3;
  while (left > 0) {
    size_t n = std::min(left, chunk.size());
    decoder.feed(ChannelBuffer::copiedBuffer(std::span<const uint8_t>(chunk.data(), n)), sink);
    left -= n;
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "ENDPOINT_MESSAGE[endpoint=1, payload=16777213 bytes]");
}

}  // namespace
}  // namespace zarvent::v8::swp::internal

#include "v8/support/AllocationProbe.h"

namespace zarvent::v8::swp::internal {
namespace {

TEST(MessageDecoderTest, HugeCountsFromThePeerAllocateNothing) {
  struct Case {
    const char* frame;
    const char* error;
  } cases[] = {
      {"05 05 FF FF FF FF 07", "error onec.v8.core.IndexOutOfBoundsException"},
      {"07 05 FF FF FF FF 07", "error onec.v8.core.IndexOutOfBoundsException"},
      {"02 05 7F FF FF FF 07", "error onec.v8.core.IndexOutOfBoundsException"},
      {"04 08 01 61 80 FF FF FF FF 07", "error onec.v8.core.IndexOutOfBoundsException"},
      {"0C 06 01 73 7F FF FF 07", "error onec.v8.core.IndexOutOfBoundsException"},
  };
  {
    // Proves first that the probe notices a 1 MiB vector; otherwise the upper bound below could
    // pass without measuring anything.
    test::AllocationProbe probe;
    std::vector<uint8_t> sized(1 << 20);
    EXPECT_GE(probe.largest(), sized.size());
  }
  for (const auto& c : cases) {
    Decoded d;
    size_t largest;
    {
      // The probe covers only the decoding, and its result is copied out before the assertions
      // make allocations of their own.
      test::AllocationProbe probe;
      d = decode({hex(c.frame)});
      largest = probe.largest();
    }
    ASSERT_EQ(d.events.size(), 1u) << c.frame;
    EXPECT_EQ(d.events[0], c.error) << c.frame;
    // The first frame claims 2147483647 entries in a 5-byte body, so reserving room by that count
    // would far exceed 64 KiB.
    EXPECT_LT(largest, 64u * 1024) << c.frame;
  }
}

}  // namespace
}  // namespace zarvent::v8::swp::internal
