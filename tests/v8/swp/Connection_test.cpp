#include "v8/swp/Connector.h"

#include <gtest/gtest.h>

#include <atomic>

#include "standins/RasStandIn.h"
#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/ConnectionTestSupport.h"
#include "v8/swp/ServiceWireException.h"

namespace zarvent::v8::swp {
namespace {

using namespace std::chrono_literals;
using test::causeText;
using test::kService;
using test::makeConnector;
using test::ProcessResources;
using zarvent::test::Bytes;
using zarvent::test::RasStandIn;
using zarvent::test::StandInConnection;
namespace wire = zarvent::test::wire;

std::shared_ptr<Connection> connectionOf(const ServiceWireFuturePtr& f) {
  return std::dynamic_pointer_cast<Connection>(f->getConnection());
}

bool closesWithin(const ServiceWireFuturePtr& handshake, std::chrono::milliseconds d = 10s) {
  auto c = connectionOf(handshake);
  return c && c->closeFuture()->await(d);
}

TEST(ConnectionTest, StartsWithThePreambleAndTheConnectOfTheSettings) {
  RasStandIn server([](StandInConnection& c) {
    c.expectHello();
    c.connectAck();
    c.drainUntilEof();
  });
  auto baseline = ProcessResources::now();
  auto connector = makeConnector(
      {{"nipple.swp.protocol.connect.timeout", int64_t(1000)}, {"unrelated", std::string("x")}});
  EXPECT_EQ(connector->getConnectTimeout(), 2000ms);
  auto f = connector->connect("127.0.0.1", server.port());
  ASSERT_TRUE(f->await(10s));
  EXPECT_TRUE(f->isSuccess()) << causeText(*f);
  auto conn = connectionOf(f);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->handshake(), f);  // the same future, nothing more written
  conn->close()->awaitUninterruptibly();
  EXPECT_TRUE(conn->closeFuture()->isSuccess());
  connector->shutdown()->awaitUninterruptibly();
  ASSERT_TRUE(server.waitForScripts());
  auto t = server.transcript();
  EXPECT_EQ(v8::test::toHex(t->allBytes()),
            "1C 53 57 50 01 00 01 00 01 1A 01 0F 63 6F 6E 6E 65 63 74 2E 74 69 6D 65 6F 75 74 05 "
            "00 00 00 00 00 00 03 E8");
  EXPECT_TRUE(t->sawEof());
  EXPECT_TRUE(t->errorsCopy().empty());
  EXPECT_TRUE(test::backTo(baseline));
}

TEST(ConnectionTest, ReadsTheConnectTimeoutOnlyFromText) {
  EXPECT_EQ(makeConnector({{"nipple.swp.protocol.connect.timeout", std::string("500")}})
                ->getConnectTimeout(),
            500ms);
  EXPECT_EQ(makeConnector({})->getConnectTimeout(), 2000ms);
  EXPECT_THROW(makeConnector({{"nipple.swp.protocol.connect.timeout", std::string("abc")}}),
               core::NumberFormatException);
  auto c = makeConnector({{"nipple.swp.protocol.connect.timeout", std::string("500")},
                          {"nipple.swp.protocol.ratio", 0.5}});
  EXPECT_EQ(c->getConnectionParameters().toString(), "{connect.timeout=500}");
  EXPECT_THROW(ConnectorFactory(std::shared_ptr<const messages::ServiceWireFormatFactory>()),
               core::IllegalArgumentException);
}

TEST(ConnectionTest, FailedConnectsCarryTheSystemTextAndTheAddress) {
  // A port that was free a moment ago.
  uint16_t port;
  {
    RasStandIn gone([](StandInConnection&) {});
    port = gone.port();
  }
  auto baseline = ProcessResources::now();
  auto connector = makeConnector();
  auto f = connector->connect("127.0.0.1", port);
  ASSERT_TRUE(f->isFailed());
  EXPECT_FALSE(f->getConnection());
  EXPECT_EQ(causeText(*f),
            "onec.v8.swp.ServiceWireConnectionException: onec.v8.core.ConnectException: "
            "Connection refused (127.0.0.1:" +
                std::to_string(port) +
                ") <- "
                "onec.v8.core.ConnectException: Connection refused (127.0.0.1:" +
                std::to_string(port) + ")");
  auto unknown = connector->connect("no-such-host.invalid", 1545);
  EXPECT_EQ(causeText(*unknown),
            "onec.v8.swp.ServiceWireConnectionException: onec.v8.core.UnknownHostException: "
            "no-such-host.invalid <- onec.v8.core.UnknownHostException: no-such-host.invalid");
  connector->shutdown();
  EXPECT_TRUE(test::backTo(baseline));
}

// A server that acks CONNECT with `params` and then records everything until EOF.
RasStandIn::Script ackWith(std::optional<std::map<std::string, std::string>> params) {
  return [params](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck(params);
    c.drainUntilEof(20s);
  };
}

TEST(ConnectionTest, KeepAliveFollowsTheAck) {
  struct Case {
    std::optional<std::map<std::string, std::string>> params;
    size_t minimum, maximum;
  } cases[] = {{std::nullopt, 0, 0},
               {std::map<std::string, std::string>{}, 0, 0},
               {std::map<std::string, std::string>{{"keep_alive.timeout", "0"}}, 0, 0},
               {std::map<std::string, std::string>{{"keep_alive.timeout", "-5"}}, 0, 0},
               {std::map<std::string, std::string>{{"keep_alive.timeout", "1"}}, 2, 4}};
  for (const auto& c : cases) {
    RasStandIn server(ackWith(c.params));
    auto connector = makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s));
    ASSERT_TRUE(f->isSuccess()) << causeText(*f);
    std::this_thread::sleep_for(3500ms);
    connector->shutdown();
    ASSERT_TRUE(server.waitForScripts());
    auto t = server.transcript();
    size_t keepAlives = t->countFrames(16);
    EXPECT_GE(keepAlives, c.minimum);
    EXPECT_LE(keepAlives, c.maximum);
    EXPECT_TRUE(t->errorsCopy().empty());
  }
}

TEST(ConnectionTest, NoKeepAliveWhileTrafficFlowsAndNoFrameIsSplit) {
  RasStandIn server([](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck(std::map<std::string, std::string>{{"keep_alive.timeout", "1"}});
    while (auto f = c.readFrame(20s)) {
      if (f->type == 11) c.endpointOpenAck(*f, 7);
      if (f->type == 14) {
        wire::Reader r{f->body};
        r.nullableSize();
        r.shortValue();
        c.reply(7, r.rest(), false, 0);
      }
    }
    c.drainUntilEof();
  });
  auto connector = makeConnector();
  auto f = connector->connect("127.0.0.1", server.port());
  ASSERT_TRUE(f->await(10s) && f->isSuccess());
  auto conn = connectionOf(f);
  auto open =
      conn->openEndpoint(kService, std::nullopt, std::make_shared<test::RawFormatFactory>());
  ASSERT_TRUE(open->await(10s) && open->isSuccess());
  auto endpoint = open->getResultAs<endpoints::EndpointPtr>();
  auto until = std::chrono::steady_clock::now() + 3s;
  int sent = 0;
  while (std::chrono::steady_clock::now() < until) {
    Bytes payload(1000 + static_cast<size_t>(sent % 7) * 3000, static_cast<uint8_t>(sent));
    auto r = endpoint->sendMessage(std::make_shared<test::RawMessage>(payload));
    ASSERT_TRUE(r->await(10s));
    ASSERT_TRUE(r->isSuccess()) << causeText(*r);
    EXPECT_EQ(test::bytesOfReply(r), payload);
    ++sent;
    std::this_thread::sleep_for(20ms);
  }
  connector->shutdown();
  ASSERT_TRUE(server.waitForScripts());
  auto t = server.transcript();
  EXPECT_EQ(t->countFrames(16), 0u);
  EXPECT_TRUE(t->errorsCopy().empty());
  EXPECT_EQ(t->countFrames(14), static_cast<size_t>(sent));
}

TEST(ConnectionTest, KeepAliveFramesNeverInterleaveWithRequests) {
  RasStandIn server([](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck(std::map<std::string, std::string>{{"keep_alive.timeout", "1"}});
    while (auto f = c.readFrame(20s)) {
      if (f->type == 11) c.endpointOpenAck(*f, 7);
      if (f->type == 14) {
        c.stall(1300ms);  // long enough for the client to go all idle while it waits
        c.reply(7, Bytes{1}, false, 0);
      }
    }
    c.drainUntilEof();
  });
  auto connector = makeConnector();
  auto f = connector->connect("127.0.0.1", server.port());
  ASSERT_TRUE(f->await(10s) && f->isSuccess());
  auto open = connectionOf(f)->openEndpoint(kService, std::nullopt,
                                            std::make_shared<test::RawFormatFactory>());
  ASSERT_TRUE(open->await(10s) && open->isSuccess());
  auto endpoint = open->getResultAs<endpoints::EndpointPtr>();
  for (int i = 0; i < 3; ++i) {
    auto r = endpoint->sendMessage(std::make_shared<test::RawMessage>(Bytes(200000, 0x10)));
    ASSERT_TRUE(r->await(10s) && r->isSuccess()) << causeText(*r);
  }
  connector->shutdown();
  ASSERT_TRUE(server.waitForScripts());
  auto t = server.transcript();
  EXPECT_TRUE(t->errorsCopy().empty());
  EXPECT_GE(t->countFrames(16), 1u);
  EXPECT_EQ(t->countFrames(14), 3u);
}

TEST(ConnectionTest, BadKeepAliveValuesClose) {
  for (const char* body :
       {"01 12 6B 65 65 70 5F 61 6C 69 76 65 2E 74 69 6D 65 6F 75 74 04 00 00 00 01",
        "01 12 6B 65 65 70 5F 61 6C 69 76 65 2E 74 69 6D 65 6F 75 74 0A 03 61 62 63"}) {
    RasStandIn server([body](StandInConnection& c) {
      if (!c.expectHello()) return;
      c.sendFrame(2, v8::test::hex(body));
      c.drainUntilEof(10s);
    });
    auto connector = makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s));
    EXPECT_EQ(causeText(*f), "onec.v8.swp.ServiceWireConnectionException: disconnected by peer");
    ASSERT_TRUE(server.waitForScripts());
    EXPECT_TRUE(server.transcript()->sawEof());
  }
}

TEST(ConnectionTest, HandshakeEndsOnDisconnectOrClose) {
  {
    RasStandIn server([](StandInConnection& c) {
      if (!c.expectHello()) return;
      c.disconnect("swp.Access", "go away");
      c.drainUntilEof(10s);
    });
    auto connector = makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s));
    EXPECT_EQ(causeText(*f),
              "onec.v8.swp.ServiceWireConnectionException: disconnected by peer <- "
              "onec.v8.swp.ServiceWireAccessException: go away");
    EXPECT_TRUE(closesWithin(f));
  }
  {
    RasStandIn server([](StandInConnection& c) { c.expectHello(); });
    auto connector = makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s));
    EXPECT_EQ(causeText(*f), "onec.v8.swp.ServiceWireConnectionException: disconnected by peer");
  }
}

TEST(ConnectionTest, RefusedServerFramesClose) {
  for (const char* bytes : {"03 00", "07 01 00", "08 00", "11 00", "00 00"}) {
    RasStandIn server([bytes](StandInConnection& c) {
      if (!c.expectHello()) return;
      c.connectAck();
      c.send(v8::test::hex(bytes));
      c.drainUntilEof(10s);
    });
    auto connector = makeConnector();
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s)) << bytes;
    EXPECT_TRUE(closesWithin(f)) << bytes;
    ASSERT_TRUE(server.waitForScripts());
    EXPECT_TRUE(server.transcript()->sawEof()) << bytes;
  }
}

TEST(ConnectionTest, SaslFailureFailsTheOpenAndCloses) {
  RasStandIn server([](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck();
    // SASL_NEGOTIATE passes unnoticed.
    c.sendFrame(5, v8::test::hex("01 05 50 4C 41 49 4E"));
    if (!c.expectFrame(11)) return;
    Bytes body;
    wire::putError(body, "secure.SASL", "denied");
    c.sendFrame(9, body);
    c.drainUntilEof(10s);
  });
  auto connector = makeConnector();
  auto f = connector->connect("127.0.0.1", server.port());
  ASSERT_TRUE(f->await(10s) && f->isSuccess());
  auto open = connectionOf(f)->openEndpoint(kService, std::nullopt,
                                            std::make_shared<test::RawFormatFactory>());
  ASSERT_TRUE(open->await(10s));
  EXPECT_EQ(causeText(*open), "onec.v8.core.security.SaslException: denied");
  EXPECT_TRUE(closesWithin(f));
}

}  // namespace
}  // namespace zarvent::v8::swp
