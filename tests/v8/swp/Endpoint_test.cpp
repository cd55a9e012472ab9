#include <gtest/gtest.h>

#include "standins/RasStandIn.h"
#include "v8/core/CoreExceptions.h"
#include "v8/support/Hex.h"
#include "v8/swp/ConnectionTestSupport.h"
#include "v8/swp/Connector.h"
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

// A connected, handshaken client with helpers for opens and requests.
struct Client {
  std::shared_ptr<Connector> connector;
  std::shared_ptr<Connection> connection;

  explicit Client(uint16_t port, ConnectorOptions options = {}) {
    connector = makeConnector({}, options);
    auto f = connector->connect("127.0.0.1", port);
    f->await(10s);
    connection = std::dynamic_pointer_cast<Connection>(f->getConnection());
    EXPECT_TRUE(f->isSuccess()) << causeText(*f);
  }
  ~Client() { connector->shutdown(); }

  ServiceWireFuturePtr open(std::optional<codec::ParameterMap> params = std::nullopt,
                            const ServiceId& id = kService) {
    return connection->openEndpoint(id, params, std::make_shared<test::RawFormatFactory>());
  }
  endpoints::EndpointPtr opened(std::optional<codec::ParameterMap> params = std::nullopt) {
    auto f = open(std::move(params));
    EXPECT_TRUE(f->await(10s) && f->isSuccess()) << causeText(*f);
    return f->getResultAs<endpoints::EndpointPtr>();
  }
  static std::shared_ptr<endpoints::ServiceWireEndpointFuture> send(const endpoints::EndpointPtr& e,
                                                                    Bytes payload) {
    return e->sendMessage(std::make_shared<test::RawMessage>(std::move(payload)));
  }
};

RasStandIn::Script serve(std::function<void(StandInConnection&)> afterAck) {
  return [afterAck](StandInConnection& c) {
    if (!c.expectHello()) return;
    c.connectAck();
    afterAck(c);
    c.drainUntilEof(20s);
  };
}

TEST(EndpointTest, OpensAreMatchedByServiceIdAndCarryCompression) {
  for (const char* encoding : {"deflate", "DEFLATE"}) {
    RasStandIn server(serve([encoding](StandInConnection& c) {
      auto first = c.expectFrame(11);
      auto second = c.expectFrame(11);
      if (!first || !second) return;
      c.endpointOpenAck(*second, 300, std::string(encoding));  // acked in the other order
      c.endpointOpenAck(*first, 2);
      auto q = c.expectRequest();
      if (!q) return;
      // Answered compressed on endpoint 300.
      c.reply(q->endpointId, Bytes(q->plain.rbegin(), q->plain.rend()), true, 1);
    }));
    Client client(server.port());
    auto a = client.open(std::nullopt, ServiceId("a", std::string("1.0")));
    auto b = client.open(codec::ParameterMap{{"endpoint.encoding", std::string("deflate")}},
                         ServiceId("b", std::string("2.0")));
    ASSERT_TRUE(a->await(10s) && b->await(10s));
    auto ea = a->getResultAs<endpoints::EndpointPtr>();
    auto eb = b->getResultAs<endpoints::EndpointPtr>();
    EXPECT_EQ(ea->getId(), EndpointId(2));
    EXPECT_EQ(eb->getId(), EndpointId(300));
    EXPECT_EQ(eb->getServiceId(), ServiceId("b", std::string("2.0")));
    auto r = Client::send(eb, {1, 2, 3});
    ASSERT_TRUE(r->await(10s));
    EXPECT_EQ(test::bytesOfReply(r), (Bytes{3, 2, 1}));
    client.connector->shutdown();
    ASSERT_TRUE(server.waitForScripts());
    auto frames = server.transcript()->framesCopy();
    ASSERT_GE(frames.size(), 4u);
    const auto& request = frames[3];
    ASSERT_EQ(request.type, 14);
    // Endpoint 300 is 6C 04; the flag is 1 and the payload raw deflate.
    EXPECT_EQ(v8::test::toHex(Bytes(request.body.begin(), request.body.begin() + 4)),
              "6C 04 00 01");
    Bytes payload(request.body.begin() + 4, request.body.end());
    EXPECT_NE(payload[0], 0x78);
    EXPECT_EQ(wire::inflateRaw(payload), (Bytes{1, 2, 3}));
  }
}

TEST(EndpointTest, RepliesOnUncompressedEndpointsAndForOtherIds) {
  RasStandIn server(serve([](StandInConnection& c) {
    auto open = c.expectFrame(11);
    if (!open) return;
    c.endpointOpenAck(*open, 5);
    auto q = c.expectRequest();
    if (!q) return;
    EXPECT_EQ(q->flag, 0);
    c.reply(6, Bytes{9, 9}, false, 0);     // another endpoint: dropped
    c.reply(5, Bytes{0x78, 1}, false, 1);  // flag 1 without compression: parsed as it is
  }));
  Client client(server.port());
  auto e = client.opened();
  auto r = Client::send(e, {1});
  ASSERT_TRUE(r->await(10s));
  EXPECT_EQ(test::bytesOfReply(r), (Bytes{0x78, 1}));
}

TEST(EndpointTest, FragmentedCoalescedAndLargePayloadsComeOutWhole) {
  Bytes big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  Bytes compressible(100000, 'z');
  RasStandIn server([&](StandInConnection& c) {
    if (!c.expectHello()) return;
    // CONNECT_ACK one byte at a time.
    Bytes ack = wire::frame(2, Bytes{0x00});
    c.sendTrickle(ack, 5ms);
    auto open = c.expectFrame(11);
    if (!open) return;
    c.endpointOpenAck(*open, 1, std::string("deflate"));
    auto q1 = c.expectRequest();
    if (!q1) return;
    // A KEEP_ALIVE, the reply and an unrelated close, coalesced into one write.
    Bytes body{0x01, 0x00, 0x00};
    body.insert(body.end(), big.begin(), big.end());
    c.send(
        wire::concat({wire::frame(16, {}), wire::frame(14, body), wire::frame(13, Bytes{0x09})}));
    auto q2 = c.expectRequest();
    if (!q2) return;
    Bytes reply;
    wire::putNullableSize(reply, 1);
    wire::putShort(reply, 1);
    Bytes packed = wire::deflateRaw(compressible);
    reply.insert(reply.end(), packed.begin(), packed.end());
    c.sendTrickle(wire::frame(14, reply), 0ms);
    c.drainUntilEof(20s);
  });
  Client client(server.port());
  auto e = client.opened();
  auto r1 = Client::send(e, {1});
  ASSERT_TRUE(r1->await(10s));
  EXPECT_EQ(test::bytesOfReply(r1), big);
  auto r2 = Client::send(e, {2});
  ASSERT_TRUE(r2->await(20s));
  EXPECT_EQ(test::bytesOfReply(r2), compressible);
}

TEST(EndpointTest, FailuresReachTheWaitingFutures) {
  RasStandIn server(serve([](StandInConnection& c) {
    auto open = c.expectFrame(11);
    if (!open) return;
    c.endpointOpenAck(*open, 4);
    auto other = c.expectFrame(11);
    auto q = c.expectRequest();
    if (!other || !q) return;
    c.endpointFailure(std::make_pair(std::string("other"), std::string("1.0")), 4, "swp.Endpoint",
                      std::string("broken"));
  }));
  Client client(server.port());
  auto e = client.opened();
  auto pending = client.open(std::nullopt, ServiceId("other", std::string("1.0")));
  auto r = Client::send(e, {1});
  ASSERT_TRUE(r->await(10s) && pending->await(10s));
  EXPECT_EQ(causeText(*r), "onec.v8.swp.ServiceWireEndpointException: broken");
  EXPECT_EQ(causeText(*pending), "onec.v8.swp.ServiceWireEndpointException: broken");
}

TEST(EndpointTest, SecondOpenOrRequestCancelsTheFirst) {
  RasStandIn server(serve([](StandInConnection& c) {
    auto first = c.expectFrame(11);
    auto second = c.expectFrame(11);
    if (!first || !second) return;
    c.endpointOpenAck(*second, 1);
    c.endpointOpenAck(*first, 1);  // a late ack for the cancelled open: ignored
    auto q1 = c.expectRequest();
    auto q2 = c.expectRequest();
    if (!q1 || !q2) return;
    c.reply(1, Bytes{2}, false, 0);
  }));
  Client client(server.port());
  auto first = client.open();
  auto second = client.open();
  EXPECT_TRUE(first->isCancelled());
  ASSERT_TRUE(second->await(10s) && second->isSuccess());
  auto e = second->getResultAs<endpoints::EndpointPtr>();
  auto r1 = Client::send(e, {1});
  auto r2 = Client::send(e, {2});
  EXPECT_TRUE(r1->isCancelled());
  ASSERT_TRUE(r2->await(10s));
  EXPECT_EQ(test::bytesOfReply(r2), (Bytes{2}));
}

TEST(EndpointTest, DisconnectFailsWaitingAndLaterWork) {
  RasStandIn server(serve([](StandInConnection& c) {
    auto open = c.expectFrame(11);
    if (!open) return;
    c.endpointOpenAck(*open, 1);
    if (!c.expectRequest()) return;
    c.disconnect("swp.Connection", std::string("bye"));
  }));
  Client client(server.port());
  auto e = client.opened();
  auto r = Client::send(e, {1});
  ASSERT_TRUE(r->await(10s));
  EXPECT_EQ(causeText(*r),
            "onec.v8.swp.ServiceWireConnectionException: disconnected by peer <- "
            "onec.v8.swp.ServiceWireConnectionException: bye");
  ASSERT_TRUE(client.connection->closeFuture()->await(10s));
  auto later = Client::send(e, {2});
  EXPECT_TRUE(later->isFailed());
  EXPECT_EQ(causeText(*later), "onec.v8.core.IllegalStateException: connection closed");
  auto open = client.open();
  EXPECT_EQ(causeText(*open), "onec.v8.core.IllegalStateException: connection closed");
  EXPECT_THROW(client.connection->openEndpoint(kService, std::nullopt, nullptr),
               core::IllegalArgumentException);
}

TEST(EndpointTest, HostileRepliesFailTheRequestOrClose) {
  struct Case {
    const char* name;
    std::function<void(StandInConnection&)> reply;
    const char* failure;  // empty: the connection must close
  } cases[] = {
      {"bad deflate", [](StandInConnection& c) { c.sendFrame(14, v8::test::hex("01 00 01 07")); },
       "onec.v8.swp.compression.CompressionException: onec.v8.core.DataFormatException: invalid "
       "block type <- onec.v8.core.DataFormatException: invalid block type"},
      {"deflate bomb", [](StandInConnection& c) { c.reply(1, Bytes(80u << 20, 0), true, 1); },
       "onec.v8.swp.compression.CompressionException: inflated payload exceeds 67108864 bytes"},
      {"oversized length", [](StandInConnection& c) { c.send(v8::test::hex("0E 81 80 80 08")); },
       ""},
      {"negative length", [](StandInConnection& c) { c.send(v8::test::hex("0E FF FF FF FF 0F")); },
       ""},
      {"six-byte length",
       [](StandInConnection& c) { c.send(v8::test::hex("0E 80 80 80 80 80 00")); }, ""},
      {"unknown type", [](StandInConnection& c) { c.send(v8::test::hex("1F 00")); }, ""},
      {"start tls", [](StandInConnection& c) { c.send(v8::test::hex("03 00")); }, ""},
      {"close mid-frame",
       [](StandInConnection& c) {
         c.send(v8::test::hex("0E 05 01 00"));
         c.close();
       },
       ""},
  };
  for (const auto& k : cases) {
    auto baseline = ProcessResources::now();
    {
      RasStandIn server(serve([&](StandInConnection& c) {
        auto open = c.expectFrame(11);
        if (!open) return;
        c.endpointOpenAck(*open, 1, std::string("deflate"));
        if (!c.expectRequest()) return;
        k.reply(c);
      }));
      Client client(server.port());
      auto e = client.opened();
      auto r = Client::send(e, {1});
      ASSERT_TRUE(r->await(20s)) << k.name;
      if (*k.failure) {
        EXPECT_EQ(causeText(*r), k.failure) << k.name;
      } else {
        EXPECT_EQ(causeText(*r), "onec.v8.swp.ServiceWireConnectionException: disconnected by peer")
            << k.name;
        EXPECT_TRUE(client.connection->closeFuture()->await(10s)) << k.name;
      }
    }
    EXPECT_TRUE(test::backTo(baseline)) << k.name;
  }
}

TEST(EndpointTest, DeadlinesEndEveryWaitAndCloseTheConnection) {
  ConnectorOptions quick{300ms, 300ms, 300ms};
  auto within = [](const ServiceWireFuturePtr& f, std::chrono::milliseconds deadline) {
    auto start = std::chrono::steady_clock::now();
    f->awaitUninterruptibly();
    return std::chrono::steady_clock::now() - start <= deadline + 200ms;
  };
  auto baseline = ProcessResources::now();
  {
    RasStandIn silent([](StandInConnection& c) {
      c.expectHello();
      c.drainUntilEof(10s);
    });
    auto connector = makeConnector({}, quick);
    auto f = connector->connect("127.0.0.1", silent.port());
    EXPECT_TRUE(within(f, 300ms));
    EXPECT_EQ(
        causeText(*f),
        "onec.v8.swp.ServiceWireConnectionException: onec.v8.core.TimeoutException: no "
        "CONNECT_ACK within 300 ms <- onec.v8.core.TimeoutException: no CONNECT_ACK within 300 ms");
    EXPECT_TRUE(
        std::dynamic_pointer_cast<Connection>(f->getConnection())->closeFuture()->await(5s));
    connector->shutdown();
    ASSERT_TRUE(silent.waitForScripts());
    EXPECT_TRUE(silent.transcript()->sawEof());
  }
  {
    RasStandIn neverAcks(serve([](StandInConnection& c) { c.expectFrame(11); }));
    Client client(neverAcks.port(), quick);
    auto open = client.open();
    EXPECT_TRUE(within(open, 300ms));
    EXPECT_EQ(causeText(*open),
              "onec.v8.swp.ServiceWireConnectionException: onec.v8.core.TimeoutException: no "
              "ENDPOINT_OPEN_ACK within 300 ms <- onec.v8.core.TimeoutException: no "
              "ENDPOINT_OPEN_ACK within 300 ms");
    EXPECT_TRUE(client.connection->closeFuture()->await(5s));
  }
  {
    RasStandIn late(serve([](StandInConnection& c) {
      auto open = c.expectFrame(11);
      if (!open) return;
      c.endpointOpenAck(*open, 1);
      if (!c.expectRequest()) return;
      c.stall(600ms);
      c.reply(1, Bytes{0x4C}, false, 0);  // too late for anyone
    }));
    Client client(late.port(), quick);
    auto e = client.opened();
    auto r = Client::send(e, {1});
    EXPECT_TRUE(within(r, 300ms));
    EXPECT_EQ(causeText(*r),
              "onec.v8.swp.ServiceWireConnectionException: onec.v8.core.TimeoutException: no reply "
              "within 300 ms <- onec.v8.core.TimeoutException: no reply within 300 ms");
    ASSERT_TRUE(client.connection->closeFuture()->await(5s));
    ASSERT_TRUE(late.waitForScripts());  // the late reply has been sent
    auto next = Client::send(e, {2});
    EXPECT_TRUE(next->isFailed());
    EXPECT_TRUE(test::bytesOfReply(next).empty());
  }
  EXPECT_TRUE(test::backTo(baseline));
}

TEST(EndpointTest, TeardownSendsNoDisconnectAndReleasesEverything) {
  auto baseline = ProcessResources::now();
  auto timer = std::make_shared<core::Timer>();
  {
    RasStandIn server(zarvent::test::politeServer([](const Bytes& b) { return b; }, 3));
    auto connector = makeConnector({}, {}, timer);
    auto f = connector->connect("127.0.0.1", server.port());
    ASSERT_TRUE(f->await(10s) && f->isSuccess());
    auto conn = std::dynamic_pointer_cast<Connection>(f->getConnection());
    auto open =
        conn->openEndpoint(kService, std::nullopt, std::make_shared<test::RawFormatFactory>());
    ASSERT_TRUE(open->await(10s));
    auto r = Client::send(open->getResultAs<endpoints::EndpointPtr>(), {7, 7});
    ASSERT_TRUE(r->await(10s));
    EXPECT_EQ(test::bytesOfReply(r), (Bytes{7, 7}));
    conn->close()->awaitUninterruptibly();
    connector->shutdown()->awaitUninterruptibly();
    ASSERT_TRUE(server.waitForScripts());
    auto t = server.transcript();
    EXPECT_TRUE(t->sawEof());
    EXPECT_EQ(t->countFrames(4), 0u);
    EXPECT_EQ(t->countFrames(13), 0u);
    EXPECT_TRUE(t->errorsCopy().empty());
  }
  timer->cancel();
  EXPECT_TRUE(test::backTo(baseline));
}

}  // namespace
}  // namespace zarvent::v8::swp
