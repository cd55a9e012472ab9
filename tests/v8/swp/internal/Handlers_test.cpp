// The handlers of the chain against a recording far end, without a socket.
#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"
#include "v8/swp/internal/ClientChannelPipelineFactory.h"
#include "v8/swp/internal/ClientEndpointHandler.h"
#include "v8/swp/internal/ClientProtocolHandler.h"
#include "v8/swp/internal/ClientSaslHandler.h"

namespace zarvent::v8::swp::internal {
namespace {

class RecordingSink : public ChannelSink {
 public:
  void eventSunk(DownstreamEvent& e) override {
    if (e.kind == DownstreamEvent::Kind::CLOSE) {
      closes++;
    } else {
      frames.push_back(test::toHex(ChannelBuffer::wrappedBuffer(e.frame)));
    }
    if (e.completion) e.completion(failWrites ? failWrites : nullptr);
  }
  std::string describe() const override { return "[test]"; }
  std::vector<std::string> frames;
  int closes = 0;
  ExceptionPtr failWrites;
};

// Records what reaches the end of the chain in place of the endpoint handler.
class Recorder : public ChannelHandler {
 public:
  void handleUpstream(ChannelHandlerContext&, UpstreamEvent& e) override {
    switch (e.kind) {
      case UpstreamEvent::Kind::MESSAGE:
        seen.push_back(e.message->toString());
        break;
      case UpstreamEvent::Kind::SASL:
        seen.push_back(std::string(e.saslType == SaslEventType::CLEANUP ? "CLEANUP" : "FAILURE") +
                       (e.cause ? " " + e.cause->toString() : ""));
        break;
      case UpstreamEvent::Kind::DISCONNECTED:
        seen.push_back("DISCONNECTED");
        break;
      case UpstreamEvent::Kind::EXCEPTION:
        seen.push_back("EXCEPTION " + e.cause->toString());
        break;
      default:
        break;
    }
  }
  std::vector<std::string> seen;
};

struct Chain {
  ChannelPipeline pipeline;
  RecordingSink sink;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  Chain() {
    ClientChannelPipelineFactory(nullptr,
                                 std::make_shared<messages::ServiceWireFormatFactory>(
                                     std::make_shared<codec::BinaryCodecFactory>(), nullptr),
                                 nullptr, std::make_shared<codec::ParameterMap>())
        .getPipeline(pipeline);
    pipeline.setSink(&sink);
  }
  void useRecorder() { pipeline.set(ChannelPipeline::ENDPOINT, recorder); }
  void receive(std::string_view hex) {
    UpstreamEvent e{UpstreamEvent::Kind::BYTES, test::hexBuffer(hex), nullptr, nullptr, {}};
    pipeline.sendUpstream(e);
  }
  void disconnect() {
    UpstreamEvent e{UpstreamEvent::Kind::DISCONNECTED, {}, nullptr, nullptr, {}};
    pipeline.sendUpstream(e);
  }
  ClientProtocolHandler& protocol() {
    return *pipeline.get<ClientProtocolHandler>(ChannelPipeline::PROTOCOL);
  }
};

TEST(ClientSaslHandlerTest, EventsReachTheEndpointInOrder) {
  Chain c;
  c.useRecorder();
  c.receive("05 01 00 06 02 80 00 0A 00");  // SASL_NEGOTIATE [], SASL_AUTH, SASL_ABORT pass
  c.receive("09 01 80");                    // SASL_FAILURE without cause
  c.receive("07 01 00");                    // SASL_CHALLENGE: refused
  c.disconnect();
  EXPECT_EQ(c.recorder->seen,
            (std::vector<std::string>{
                "SASL_NEGOTIATE[  ]", "SASL_AUTH[ mechanism=null ]", "SASL_ABORT", "CLEANUP",
                "FAILURE", "EXCEPTION onec.v8.core.IllegalStateException: SASL client must exist",
                "CLEANUP", "DISCONNECTED"}));
  EXPECT_EQ(c.sink.closes, 1);
  // Writing SASL_ABORT sends CLEANUP before the abort goes on (where the format refuses it).
  c.recorder->seen.clear();
  c.pipeline.write(std::make_shared<messages::SaslAbortMessage>());
  EXPECT_EQ(c.recorder->seen,
            (std::vector<std::string>{"CLEANUP",
                                      "EXCEPTION onec.v8.core.IllegalArgumentException: expected "
                                      "onec.v8.swp.messages.SaslAbortMessage"}));
}

TEST(ClientProtocolHandlerTest, DisconnectReachesTheEndBeforeTheClose) {
  Chain c;
  c.useRecorder();
  auto f = c.protocol().handshake(c.pipeline, nullptr);
  EXPECT_EQ(c.sink.frames, (std::vector<std::string>{"1C 53 57 50 01 00 01 00", "01 01 00"}));
  c.receive("04 01 80");
  EXPECT_EQ(c.recorder->seen, (std::vector<std::string>{"DISCONNECT"}));
  EXPECT_EQ(c.sink.closes, 1);
  EXPECT_EQ(f->getCause()->toString(),
            "onec.v8.swp.ServiceWireConnectionException: disconnected by peer");
  EXPECT_FALSE(f->getCause()->getCause());
  EXPECT_EQ(c.protocol().handshake(c.pipeline, nullptr), f);
}

TEST(ClientProtocolHandlerTest, AFailedConnectWriteFailsTheHandshakeAtOnce) {
  Chain c;
  c.sink.failWrites = std::make_shared<core::IOException>(std::string("Broken pipe"));
  auto f = c.protocol().handshake(c.pipeline, nullptr);
  ASSERT_TRUE(f->isFailed());
  EXPECT_EQ(f->getCause()->toString(), "onec.v8.core.IOException: Broken pipe");
  EXPECT_EQ(c.sink.closes, 1);
}

TEST(MessageEncoderHandlerTest, PassesOnWhatIsNotAMessage) {
  Chain c;
  DownstreamEvent raw{DownstreamEvent::Kind::WRITE, nullptr, {test::hexBuffer("AB CD")}, {}};
  c.pipeline.sendDownstream(raw);
  EXPECT_EQ(c.sink.frames, (std::vector<std::string>{"AB CD"}));
}

TEST(ClientProtocolHandlerTest, AcksAndIdleEvents) {
  Chain c;
  c.receive("02 01 00");  // no handshake yet: dropped, not passed on
  c.useRecorder();
  c.receive("02 01 00");
  EXPECT_TRUE(c.recorder->seen.empty());
  auto f = c.protocol().handshake(c.pipeline, nullptr);
  // Keep-alive asked for, but this chain has no timer: a warning, and the handshake succeeds.
  c.receive("02 17 01 12 6B 65 65 70 5F 61 6C 69 76 65 2E 74 69 6D 65 6F 75 74 0A 01 31");
  EXPECT_TRUE(f->isSuccess());
  EXPECT_EQ(c.pipeline.get(ChannelPipeline::IDLE), nullptr);
  UpstreamEvent idle{UpstreamEvent::Kind::ALL_IDLE, {}, nullptr, nullptr, {}};
  c.pipeline.sendUpstreamFrom(ChannelPipeline::IDLE, idle);
  EXPECT_EQ(c.sink.frames.back(), "10 00");
  c.disconnect();
  EXPECT_TRUE(f->isSuccess());  // a finished handshake stays as it was
}

}  // namespace
}  // namespace zarvent::v8::swp::internal
