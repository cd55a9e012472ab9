#include "v8/swp/messages/WireFormatUtils.h"

#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/core/DefaultThrowableResolver.h"
#include "v8/support/Hex.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/ServiceWireThrowableResolver.h"
#include "v8/swp/ServiceWireUnknownThrowable.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/codec/ServiceWireCodecException.h"
#include "v8/swp/internal/ProtocolUtils.h"

namespace zarvent::v8::swp::messages {
namespace {

using codec::ParameterMap;
using codec::TypedValue;
using core::ChannelBuffer;
using test::hexBuffer;
using test::toHex;

const codec::BinaryCodecV1_0 kCodec;

core::ThrowableResolverChain defaultChain() {
  return core::ThrowableResolverChain(std::make_shared<ServiceWireThrowableResolver>(),
                                      std::make_shared<core::DefaultThrowableResolver>());
}

std::string failureOf(std::string_view bytes, const std::function<void(ChannelBuffer&)>& f) {
  ChannelBuffer b = hexBuffer(bytes);
  try {
    f(b);
  } catch (const core::Exception& e) {
    return e.toString();
  }
  return "no failure";
}

TEST(WireFormatUtilsTest, ParameterMaps) {
  ChannelBuffer b = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatParameters(b, kCodec, nullptr);
  ParameterMap empty;
  WireFormatUtils::formatParameters(b, kCodec, &empty);
  ParameterMap one{{"a", int32_t(1)}};
  WireFormatUtils::formatParameters(b, kCodec, &one);
  EXPECT_EQ(toHex(b), "80 00 01 01 61 04 00 00 00 01");

  ChannelBuffer absent = hexBuffer("80");
  EXPECT_TRUE(WireFormatUtils::parseParameters(absent, kCodec).empty());
  ChannelBuffer repeated = hexBuffer("02 01 61 04 00 00 00 01 01 61 04 00 00 00 02");
  auto m = WireFormatUtils::parseParameters(repeated, kCodec);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(*m.get("a"), TypedValue(int32_t(2)));
  ChannelBuffer absentKey = hexBuffer("02 80 01 01 01 62 0A 01 78");
  auto k = WireFormatUtils::parseParameters(absentKey, kCodec);
  EXPECT_EQ(k.toString(), "{b=x}");
  EXPECT_EQ(absentKey.readableBytes(), 0u);
  ChannelBuffer negative = hexBuffer("7F FF FF FF 1F");
  EXPECT_TRUE(WireFormatUtils::parseParameters(negative, kCodec).empty());
  // A count far beyond the bytes present fails before anything is read.
  EXPECT_EQ(failureOf("7F FF FF FF 0F 01 61",
                      [](auto& x) { WireFormatUtils::parseParameters(x, kCodec); }),
            "onec.v8.core.IndexOutOfBoundsException");

  ParameterMap bad{{"d", 1.5}};
  ChannelBuffer out = ChannelBuffer::dynamicBuffer();
  EXPECT_THROW(WireFormatUtils::formatParameters(out, kCodec, &bad),
               core::IllegalArgumentException);
  EXPECT_EQ(out.readableBytes(), 0u);
}

TEST(WireFormatUtilsTest, ServiceIds) {
  ChannelBuffer b = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatServiceId(b, kCodec, std::nullopt);
  WireFormatUtils::formatServiceId(b, kCodec, ServiceId("s", "1.0"));
  EXPECT_EQ(toHex(b), "80 01 73 03 31 2E 30");
  b.skipBytes(1);
  EXPECT_EQ(WireFormatUtils::parseServiceId(b, kCodec), ServiceId("s", "1.0"));
  ChannelBuffer absent = hexBuffer("80 03");
  EXPECT_FALSE(WireFormatUtils::parseServiceId(absent, kCodec));
  EXPECT_EQ(absent.readableBytes(), 1u);
  EXPECT_EQ(failureOf("01 73 80", [](auto& x) { WireFormatUtils::parseServiceId(x, kCodec); }),
            "onec.v8.core.IllegalArgumentException: version can`t be null");
  ServiceId s("s", "1.0");
  EXPECT_EQ(s.toString(), "[ name='s' version='1.0' ]");
  EXPECT_EQ(s.hashCode(), ServiceId("s", "1.0").hashCode());
  EXPECT_NE(s, ServiceId("s", "1.1"));
}

TEST(WireFormatUtilsTest, RemoteErrors) {
  auto chain = defaultChain();
  ChannelBuffer b = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatThrowable(b, kCodec, chain, nullptr);
  EXPECT_EQ(toHex(b), "80");

  codec::ServiceWireCodecException e(std::string("boolean expected"));
  ChannelBuffer one = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatThrowable(one, kCodec, chain, &e);
  EXPECT_EQ(toHex(one),
            "09 73 77 70 2E 43 6F 64 65 63 10 62 6F 6F 6C 65 61 6E 20 65 78 70 65 63 74 65 64 "
            "00 80");
  auto back = WireFormatUtils::parseThrowable(one, kCodec, chain);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isExactly<codec::ServiceWireCodecException>());
  EXPECT_EQ(*back->getMessage(), "boolean expected");
  EXPECT_FALSE(back->getCause());

  // Two levels with frames: outer, inner, then 80.
  ServiceWireFormatException outer(std::string("Message format error"),
                                   std::make_shared<core::IllegalStateException>());
  outer.setStackTrace({{"C", "m", "C.java", 7}, {"D", "n", std::nullopt, -1}});
  ChannelBuffer two = ChannelBuffer::dynamicBuffer();
  WireFormatUtils::formatThrowable(two, kCodec, chain, &outer);
  EXPECT_EQ(toHex(two),
            "0A 73 77 70 2E 46 6F 72 6D 61 74 14 4D 65 73 73 61 67 65 20 66 6F 72 6D 61 74 20 65 "
            "72 72 6F 72 02 01 43 01 6D 06 43 2E 6A 61 76 61 00 00 00 07 01 44 01 6E 80 FF FF FF "
            "FF 11 63 6F 72 65 2E 49 6C 6C 65 67 61 6C 53 74 61 74 65 80 00 80");
  auto read = WireFormatUtils::parseThrowable(two, kCodec, chain);
  EXPECT_TRUE(read->isExactly<ServiceWireFormatException>());
  EXPECT_EQ(read->getStackTrace(), outer.getStackTrace());
  ASSERT_TRUE(read->getCause());
  EXPECT_TRUE(read->getCause()->isExactly<core::IllegalStateException>());
  EXPECT_FALSE(read->getCause()->getMessage());

  ChannelBuffer unknown = hexBuffer("03 78 2E 79 01 6D 00 80");
  auto u = WireFormatUtils::parseThrowable(unknown, kCodec, chain);
  ASSERT_TRUE(u->isExactly<ServiceWireUnknownThrowable>());
  EXPECT_EQ(static_cast<ServiceWireUnknownThrowable&>(*u).getClassName(), "x.y");
  EXPECT_EQ(*u->getMessage(), "m");
}

TEST(WireFormatUtilsTest, RemoteErrorRefusals) {
  auto chain = defaultChain();
  auto parse = [&](ChannelBuffer& x) { WireFormatUtils::parseThrowable(x, kCodec, chain); };
  // A frame without class or method name.
  EXPECT_EQ(failureOf("01 61 80 01 80 01 6D 80 00 00 00 01 80", parse),
            "onec.v8.core.NullPointerException: Declaring class is null");
  EXPECT_EQ(failureOf("01 61 80 01 01 63 80 80 00 00 00 01 80", parse),
            "onec.v8.core.NullPointerException: Method name is null");
  // A frame count far beyond the bytes present.
  EXPECT_EQ(failureOf("01 61 80 FF FF FF FF 07 01 63", parse),
            "onec.v8.core.IndexOutOfBoundsException");

  auto chainOf = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "01 61 80 00 ";
    return s + "80";
  };
  ChannelBuffer deep = hexBuffer(chainOf(64));
  auto e = WireFormatUtils::parseThrowable(deep, kCodec, chain);
  int depth = 0;
  for (auto* p = e.get(); p; p = p->getCause().get()) ++depth;
  EXPECT_EQ(depth, 64);
  EXPECT_EQ(failureOf(chainOf(65), parse),
            "onec.v8.swp.codec.ServiceWireCodecException: cause chain deeper than 64");
}

class NoNames : public core::IThrowableResolver {
 public:
  std::optional<std::string> resolveName(const core::Exception&) const override {
    return std::nullopt;
  }
  core::ExceptionPtr resolveThrowable(std::string_view,
                                      const std::optional<std::string>&) const override {
    return nullptr;
  }
};

TEST(WireFormatUtilsTest, UnnamedErrorIsRefused) {
  core::ThrowableResolverChain none(std::make_shared<NoNames>(), std::make_shared<NoNames>());
  ChannelBuffer b = ChannelBuffer::dynamicBuffer();
  core::IllegalStateException e;
  try {
    WireFormatUtils::formatThrowable(b, kCodec, none, &e);
    FAIL();
  } catch (const core::IllegalStateException& x) {
    EXPECT_EQ(*x.getMessage(), "unresoved throwable name");
  }
}

TEST(ProtocolUtilsTest, ConnectionParametersAndVersions) {
  using internal::ProtocolUtils;
  EXPECT_EQ(ProtocolUtils::getConnectionParameterName("nipple.swp.protocol.connect.timeout"),
            "connect.timeout");
  EXPECT_EQ(ProtocolUtils::getConnectionParameterName("nipple.swp.protocol."), "");
  EXPECT_EQ(ProtocolUtils::getConnectionParameterName("connect.timeout"), std::nullopt);
  internal::Settings settings{{"nipple.swp.protocol.connect.timeout", int64_t(1000)},
                              {"nipple.swp.protocol.ratio", 0.5},
                              {"nipple.swp.protocol.none", std::monostate{}},
                              {"other", std::string("x")}};
  auto p = ProtocolUtils::getConnectionParameters(settings);
  EXPECT_EQ(p.size(), 1u);
  EXPECT_EQ(*p.get("connect.timeout"), TypedValue(int64_t(1000)));
  EXPECT_EQ(ProtocolUtils::versionToString(0x0100), "1.0");
  EXPECT_EQ(ProtocolUtils::versionToString(0x0203), "2.3");
  EXPECT_EQ(ProtocolUtils::versionToString(0x01FF), "1.-1");
}

}  // namespace
}  // namespace zarvent::v8::swp::messages
