#include "v8/ras/internal/swp/EndpointFormat.h"

#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/ras/RasBytes.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::swp {
namespace {

EndpointFormat format() {
  return EndpointFormat(std::make_shared<v8::swp::codec::BinaryCodecV1_0>());
}

core::ChannelBuffer bytes(std::initializer_list<uint8_t> b) {
  std::vector<uint8_t> v(b);
  return core::ChannelBuffer::copiedBuffer(std::span<const uint8_t>(v));
}

TEST(EndpointFormatTest, ParsesByMarker) {
  EndpointFormat f = format();
  core::ChannelBuffer empty = bytes({0x00});
  EXPECT_EQ(dynamic_cast<const VoidMessage&>(*f.parseMessage(empty)).toString(), "VoidMessage");
  core::ChannelBuffer voidWithTail = bytes({0x00, 0x01, 0x02});
  EXPECT_NE(dynamic_cast<const VoidMessage*>(f.parseMessage(voidWithTail).get()), nullptr);
  core::ChannelBuffer clusters = bytes({0x01, 0x0C, 0x00});
  auto message = f.parseMessage(clusters);
  const auto& m = dynamic_cast<const EndpointMessage&>(*message);
  EXPECT_EQ(m.toString(), "EndpointMessage [size=2]");
  EXPECT_EQ(testing::hex(m.getMessage().readableSpan()), "0C 00");
  core::ChannelBuffer markerOnly = bytes({0x01});
  EXPECT_EQ(dynamic_cast<const EndpointMessage&>(*f.parseMessage(markerOnly)).toString(),
            "EndpointMessage [size=0]");
  core::ChannelBuffer error = bytes({0xFF, 0x80});
  auto parsedError = f.parseMessage(error);
  const auto& e = dynamic_cast<const ExceptionMessage&>(*parsedError);
  EXPECT_EQ(e.toString(), "ExceptionMessage [size=1]");
  EXPECT_EQ(testing::hex(e.getCause().readableSpan()), "80");
  for (uint8_t marker : {0x02, 0x7F, 0x80}) {
    core::ChannelBuffer bad = bytes({marker});
    try {
      f.parseMessage(bad);
      ADD_FAILURE() << int(marker);
    } catch (const v8::swp::ServiceWireFormatException& x) {
      EXPECT_EQ(x.toString(), "onec.v8.swp.ServiceWireFormatException: unsupported message");
    }
  }
  core::ChannelBuffer none = core::ChannelBuffer::emptyBuffer();
  EXPECT_THROW(f.parseMessage(none), core::IndexOutOfBoundsException);
}

TEST(EndpointFormatTest, FormatsWithTheMarkerAndLeavesTheMessageAlone) {
  EndpointFormat f = format();
  EndpointMessage message(bytes({0x0B}));
  core::ChannelBuffer payload = f.formatMessage(message);
  EXPECT_EQ(testing::hex(payload.readableSpan()), "01 0B");
  EXPECT_EQ(message.getMessage().readableBytes(), 1u);
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::swp
