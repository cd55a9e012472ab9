#include "v8/swp/messages/Messages.h"

#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/ServiceWireUnknownThrowable.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/codec/ServiceWireCodecException.h"
#include "v8/swp/messages/WireFormatV1_0.h"

namespace zarvent::v8::swp::messages {
namespace {

using core::ChannelBuffer;
using test::hexBuffer;
using test::toHex;

const codec::BinaryCodecV1_0 kCodec;

WireFormatV1_0 format() {
  return WireFormatV1_0(std::make_shared<codec::BinaryCodecFactory>(), nullptr);
}

std::string parseFailure(MessageType type, std::string_view body) {
  auto f = format();
  ChannelBuffer b = hexBuffer(body);
  try {
    f.parseMessage(kCodec, b, type);
  } catch (const core::Exception& e) {
    std::string s = e.toString();
    if (e.getCause()) s += " <- " + e.getCause()->toString();
    return s;
  }
  return "no failure";
}

std::string parsedText(MessageType type, std::string_view body) {
  auto f = format();
  ChannelBuffer b = hexBuffer(body);
  return f.parseMessage(kCodec, b, type)->toString();
}

TEST(MessageTypeTest, FromByte) {
  EXPECT_EQ(fromByte(0), MessageType::NEGOTIATE);
  EXPECT_EQ(fromByte(16), MessageType::KEEP_ALIVE);
  for (int bad : {17, -1, 255}) {
    try {
      fromByte(bad);
      FAIL() << bad;
    } catch (const core::IllegalArgumentException& e) {
      EXPECT_EQ(*e.getMessage(), "unknown message type");
    }
  }
  EXPECT_EQ(name(MessageType::CONNECT_ACK), "CONNECT_ACK");
}

TEST(MessageFormatsTest, ParsesEveryKindFromItsBody) {
  struct Case {
    MessageType type;
    const char* body;
    const char* text;
  } cases[] = {
      {MessageType::CONNECT, "01 01 61 04 00 00 00 01", "CONNECT[ {a=1} ]"},
      {MessageType::CONNECT_ACK, "80", "CONNECT_ACK[ {} ]"},
      {MessageType::CONNECT_ACK, "00", "CONNECT_ACK[ {} ]"},
      {MessageType::CONNECT_ACK,
       "01 12 6B 65 65 70 5F 61 6C 69 76 65 2E 74 69 6D 65 6F 75 74 0A 01 31",
       "CONNECT_ACK[ {keep_alive.timeout=1} ]"},
      {MessageType::START_TLS, "01 02", "START_TLS"},
      {MessageType::DISCONNECT, "80", "DISCONNECT"},
      {MessageType::DISCONNECT, "0A 73 77 70 2E 46 6F 72 6D 61 74 01 6D 00 80",
       "DISCONNECT[ cause=m ]"},
      {MessageType::DISCONNECT, "0A 73 77 70 2E 46 6F 72 6D 61 74 80 00 80",
       "DISCONNECT[ cause=null ]"},
      {MessageType::SASL_NEGOTIATE, "02 05 50 4C 41 49 4E 06 47 53 53 41 50 49",
       "SASL_NEGOTIATE[ PLAIN, GSSAPI ]"},
      {MessageType::SASL_NEGOTIATE, "01 80", "SASL_NEGOTIATE[ null ]"},
      {MessageType::SASL_AUTH, "80 02 01 02", "SASL_AUTH[ mechanism=null ]"},
      {MessageType::SASL_AUTH, "01 58 00", "SASL_AUTH[ mechanism=X ]"},
      {MessageType::SASL_CHALLENGE, "03 01 02 03", "SASL_CHALLENGE"},
      {MessageType::SASL_SUCCESS, "FF", "SASL_SUCCESS"},
      {MessageType::SASL_FAILURE, "80", "SASL_FAILURE"},
      {MessageType::SASL_ABORT, "01", "SASL_ABORT"},
      {MessageType::ENDPOINT_OPEN, "01 73 03 31 2E 30 80",
       "ENDPOINT_OPEN[ service=[ name='s' version='1.0' ], params={} ]"},
      {MessageType::ENDPOINT_OPEN_ACK, "01 73 03 31 2E 30 6C 04 00",
       "ENDPOINT_OPEN_ACK[ service=[ name='s' version='1.0' ], endpoint=12c, params={} ]"},
      {MessageType::ENDPOINT_OPEN_ACK, "80 80 80",
       "ENDPOINT_OPEN_ACK[ service=null, endpoint=null, params={} ]"},
      {MessageType::ENDPOINT_CLOSE, "80", "ENDPOINT_CLOSE[ endpoint=null ]"},
      {MessageType::ENDPOINT_CLOSE, "05", "ENDPOINT_CLOSE[ endpoint=5 ]"},
      {MessageType::ENDPOINT_FAILURE, "80 80 80", "ENDPOINT_FAILURE[ ]"},
      {MessageType::ENDPOINT_FAILURE,
       "01 73 03 31 2E 30 05 0A 73 77 70 2E 46 6F 72 6D 61 74 01 6D 00 80",
       "ENDPOINT_FAILURE[ service=[ name='s' version='1.0' ] endpoint=5 cause=m ]"},
      {MessageType::KEEP_ALIVE, "01 02 03", "KEEP_ALIVE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsedText(c.type, c.body), c.text) << c.body;
  }
}

TEST(MessageFormatsTest, BodyRefusals) {
  const std::string wrapped = "onec.v8.swp.ServiceWireFormatException: Message format error <- ";
  struct Case {
    MessageType type;
    const char* body;
    std::string failure;
  } cases[] = {
      {MessageType::CONNECT_ACK, "81",
       wrapped + "onec.v8.swp.codec.ServiceWireCodecException: null expected"},
      {MessageType::CONNECT_ACK, "01 01 61 06",
       wrapped + "onec.v8.swp.codec.ServiceWireCodecException: unexpected data type"},
      {MessageType::CONNECT_ACK, "01 01 61 0E",
       wrapped + "onec.v8.swp.codec.ServiceWireCodecException: type expected"},
      {MessageType::CONNECT_ACK, "01 01 61 01 05",
       wrapped + "onec.v8.swp.codec.ServiceWireCodecException: boolean expected"},
      {MessageType::CONNECT_ACK, "01 01", "onec.v8.core.IndexOutOfBoundsException"},
      {MessageType::ENDPOINT_OPEN_ACK, "01 73 80",
       "onec.v8.core.IllegalArgumentException: version can`t be null"},
      {MessageType::SASL_NEGOTIATE, "FF FF FF FF 0F",
       "onec.v8.core.NegativeArraySizeException: -1"},
      // 05 05 FF FF FF FF 07: a count of 2^31-1 in a four-byte body.
      {MessageType::SASL_NEGOTIATE, "FF FF FF FF 07", "onec.v8.core.IndexOutOfBoundsException"},
      {MessageType::SASL_CHALLENGE, "05 01", "onec.v8.core.IndexOutOfBoundsException"},
      {MessageType::DISCONNECT, "01 61 80 01 80 80 80 00 00 00 00 80",
       "onec.v8.core.NullPointerException: Declaring class is null"},
      {MessageType::NEGOTIATE, "", "onec.v8.core.IllegalArgumentException: unknown message type"},
      {MessageType::ENDPOINT_MESSAGE, "",
       "onec.v8.core.IllegalArgumentException: unknown message type"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFailure(c.type, c.body), c.failure) << c.body;
  }
}

TEST(MessageFormatsTest, WritesTheKindsTheClientSends) {
  auto f = format();
  auto bytes = [&](const IServiceWireMessage& m) {
    ChannelBuffer b = ChannelBuffer::dynamicBuffer();
    f.formatMessage(kCodec, b, m);
    return toHex(b);
  };
  EXPECT_EQ(bytes(KeepAliveMessage()), "");
  EXPECT_EQ(bytes(StartTlsMessage()), "");
  EXPECT_EQ(bytes(SaslChallengeMessage({1, 2, 3})), "03 01 02 03");
  EXPECT_EQ(bytes(ConnectMessage({})), "00");
  EXPECT_EQ(bytes(DisconnectMessage(nullptr)), "80");
  EXPECT_EQ(
      bytes(DisconnectMessage(std::make_shared<core::IllegalStateException>(std::string("x")))),
      "11 63 6F 72 65 2E 49 6C 6C 65 67 61 6C 53 74 61 74 65 01 78 00 80");
  EXPECT_EQ(
      bytes(
          EndpointOpenMessage(ServiceId("s", "1.0"),
                              codec::ParameterMap{{"endpoint.encoding", std::string("deflate")}})),
      "01 73 03 31 2E 30 01 11 65 6E 64 70 6F 69 6E 74 2E 65 6E 63 6F 64 69 6E 67 0A 07 64 65 "
      "66 6C 61 74 65");

  auto refusal = [&](const IServiceWireMessage& m, MessageType as) {
    ChannelBuffer b = ChannelBuffer::dynamicBuffer();
    try {
      f.getFormat(as).formatMessage(b, kCodec, m);
    } catch (const core::IllegalArgumentException& e) {
      EXPECT_EQ(b.readableBytes(), 0u);
      return *e.getMessage();
    }
    return std::string("written");
  };
  EXPECT_EQ(refusal(KeepAliveMessage(), MessageType::CONNECT),
            "expected onec.v8.swp.messages.ConnectMessage");
  EXPECT_EQ(refusal(ConnectAckMessage({}), MessageType::CONNECT_ACK),
            "expected onec.v8.swp.messages.ConnectAckMessage");
  EXPECT_EQ(refusal(SaslAbortMessage(), MessageType::SASL_ABORT),
            "expected onec.v8.swp.messages.SaslAbortMessage");
  EXPECT_EQ(refusal(EndpointFailureMessage(std::nullopt, std::nullopt, nullptr),
                    MessageType::ENDPOINT_FAILURE),
            "expected onec.v8.swp.messages.EndpointFailureMessage");
  EXPECT_EQ(refusal(ConnectMessage({{"d", 1.5}}), MessageType::CONNECT),
            "unsupported type for encoding");
}

TEST(MessageTextTest, TextForms) {
  EXPECT_EQ(NegotiateMessage(0x1C535750, 0x0100, 0x0100).toString(),
            "NEGOTIATE[ magic=1c535750 protocol=1.0 codec=1.0 ]");
  EXPECT_EQ(EndpointOpenMessage(ServiceId("s", "1.0"), std::nullopt).toString(),
            "ENDPOINT_OPEN[ service=[ name='s' version='1.0' ], params=null ]");
  EXPECT_EQ(EndpointMessage(EndpointId(300), 1, ChannelBuffer::copiedBuffer("secret")).toString(),
            "ENDPOINT_MESSAGE[endpoint=12c, payload=6 bytes]");
  EXPECT_EQ(SaslAbortMessage().toString(), "SASL_ABORT");
  EXPECT_EQ(EndpointFailureMessage(std::nullopt, EndpointId(1), nullptr).toString(),
            "ENDPOINT_FAILURE[ endpoint=1 ]");
}

class OnlyMine : public core::IThrowableResolver {
 public:
  std::optional<std::string> resolveName(const core::Exception&) const override {
    return std::nullopt;
  }
  core::ExceptionPtr resolveThrowable(std::string_view name,
                                      const std::optional<std::string>& m) const override {
    if (name != "mine.Error" && name != "swp.Format") return nullptr;
    return std::make_shared<core::UnsupportedOperationException>(m);
  }
};

TEST(WireFormatTest, EndpointFailuresAskTheConnectionResolverFirst) {
  WireFormatV1_0 f(std::make_shared<codec::BinaryCodecFactory>(), std::make_shared<OnlyMine>());
  auto failureFrom = [&](MessageType type, std::string_view body) {
    ChannelBuffer b = hexBuffer(body);
    auto m = f.parseMessage(kCodec, b, type);
    if (type == MessageType::DISCONNECT)
      return static_cast<const DisconnectMessage&>(*m).getCause();
    return static_cast<const EndpointFailureMessage&>(*m).getCause();
  };
  // "mine.Error": only the connection's resolver knows it.
  auto mine =
      failureFrom(MessageType::ENDPOINT_FAILURE, "80 80 0A 6D 69 6E 65 2E 45 72 72 6F 72 80 00 80");
  EXPECT_TRUE(mine->isExactly<core::UnsupportedOperationException>());
  auto first =
      failureFrom(MessageType::ENDPOINT_FAILURE, "80 80 0A 73 77 70 2E 46 6F 72 6D 61 74 80 00 80");
  EXPECT_TRUE(first->isExactly<core::UnsupportedOperationException>());
  // DISCONNECT uses the default chain only.
  auto plain = failureFrom(MessageType::DISCONNECT, "0A 6D 69 6E 65 2E 45 72 72 6F 72 80 00 80");
  EXPECT_TRUE(plain->isExactly<ServiceWireUnknownThrowable>());
  EXPECT_THROW(f.getFormat(MessageType::NEGOTIATE), core::IllegalArgumentException);
  EXPECT_THROW(ServiceWireFormatFactory(std::make_shared<codec::BinaryCodecFactory>(), nullptr)
                   .createFormat()
                   ->createCodec()
                   ->decodeBoolean(*std::make_unique<ChannelBuffer>(hexBuffer("07"))),
               codec::ServiceWireCodecException);
}

}  // namespace
}  // namespace zarvent::v8::swp::messages
