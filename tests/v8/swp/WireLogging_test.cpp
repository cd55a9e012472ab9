/*
 * Runs a real connector against an in-process server and checks the text that reaches the log.
 * CapturedLog swaps the process-wide threshold and sink for its lifetime, so each test builds it
 * before the connector and lets it outlive the connector. The first test searches for lines that
 * must and must not appear after a full exchange. The second counts lines after a failed connect
 * and looks for the warning that a refused frame leaves.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "standins/RasStandIn.h"
#include "v8/core/Log.h"
#include "v8/swp/ConnectionTestSupport.h"

namespace zarvent::v8::swp {
namespace {

using namespace std::chrono_literals;
using zarvent::test::Bytes;
using zarvent::test::RasStandIn;

// Collects the channel's lines at the level given while it lives.
class CapturedLog {
 public:
  explicit CapturedLog(core::LogLevel level) : threshold_(core::logThreshold()) {
    core::setLogThreshold(level);
    previous_ = core::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  // The body runs before the members are destroyed, so the sink that captures this object is gone
  // before mutex_ and text_ are.
  ~CapturedLog() {
    core::setLogSink(previous_);
    core::setLogThreshold(threshold_);
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  core::LogLevel threshold_;
  core::LogSink previous_;
  mutable std::mutex mutex_;
  std::string text_;
};

TEST(WireLoggingTest, FineLinesNeverShowPayloadBytes) {
  const std::string secret = "s3cr3t-\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
  CapturedLog log(core::LogLevel::FINE);
  {
    RasStandIn server(zarvent::test::politeServer([](const Bytes& b) { return b; }, 1, "deflate"));
    auto connector = test::makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s) && f->isSuccess());
    auto open = f->getConnection()->openEndpoint(test::kService, std::nullopt,
                                                 std::make_shared<test::RawFormatFactory>());
    ASSERT_TRUE(open->await(10s) && open->isSuccess());
    auto r = open->getResultAs<endpoints::EndpointPtr>()->sendMessage(
        std::make_shared<test::RawMessage>(Bytes(secret.begin(), secret.end())));
    ASSERT_TRUE(r->await(10s) && r->isSuccess());
    connector->shutdown();
  }
  // Read after the block, so lines logged while the connector and server shut down are searched
  // too.
  std::string text = log.text();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_NE(text.find("INFO onec.v8.swp.Connector: Trying to connect to 127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(text.find("FINE onec.v8.swp.internal.MessageEncoderHandler: Format message "
                      "ENDPOINT_MESSAGE[endpoint=1, payload="),
            std::string::npos);
  EXPECT_NE(text.find("WRITE: ENDPOINT_MESSAGE endpoint=1, "), std::string::npos);
  EXPECT_NE(
      text.find(
          "FINE onec.v8.swp.internal.MessageDecoderHandler: Parsed message CONNECT_ACK[ {} ]"),
      std::string::npos);
}

TEST(WireLoggingTest, AFailedConnectLogsOnlyItsAttemptAndRefusedFramesWarn) {
  uint16_t port;
  {
    RasStandIn gone([](zarvent::test::StandInConnection&) {});
    // The server dies at the end of this block, which leaves a port number that nothing is
    // expected to listen on.
    port = gone.port();
  }
  {
    CapturedLog log(core::LogLevel::FINE);
    auto connector = test::makeConnector();
    connector->connect("127.0.0.1", port);
    // Taken without awaiting the future, so the attempt must be logged before connect returns.
    std::string text = log.text();
    EXPECT_NE(text.find("Trying to connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
  CapturedLog log(core::LogLevel::INFO);
  RasStandIn server([](zarvent::test::StandInConnection& c) {
    if (!c.expectHello()) return;
    // Length groups 01, 00, 00, 08 give 1 + (8 << 21) = 16777217, one above the limit. No body
    // follows, so the length alone must bring the refusal.
    c.send({0x0E, 0x81, 0x80, 0x80, 0x08});
    c.drainUntilEof(10s);
  });
  auto connector = test::makeConnector();
  auto f = connector->connect("127.0.0.1", server.port());
  ASSERT_TRUE(f->await(10s));
  EXPECT_NE(log.text().find("WARNING onec.v8.swp.internal.MessageDecoderHandler: Closing [id: "),
            std::string::npos);
  EXPECT_NE(log.text().find(": frame length 16777217 above 16777216"), std::string::npos);
}

}  // namespace
}  // namespace zarvent::v8::swp
