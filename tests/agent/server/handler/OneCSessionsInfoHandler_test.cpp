// /sessionsinfo end to end: the real agent against the RAS stand-in's administration service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "json/Reader.h"
#include "json/Writer.h"
#include "standins/RasAdminService.h"
#include "standins/RasAdminStandIn.h"
#include "support/AgentProcess.h"
#include "v8/ras/RasFixtures.h"

namespace zarvent::testing {
namespace {

using namespace std::chrono_literals;

// One configured "1c servers" entry.
struct EntrySpec {
  std::string address = "srv";
  // Queries and messages name an entry as address and port joined, so the defaults give
  // "srv:1540".
  int port = 1540;
  std::string rasAddress = "127.0.0.1";
  int rasPort = 0;
  // Written to the configuration only when set. "?server=" accepts it in place of address:port, as
  // "?server=one" does in FiltersAndWalk.
  std::optional<std::string> id;
  struct Cluster {
    std::string name = "Main";
    std::optional<std::string> id;
    // Login and password pairs, tried in this order. The default pair is the one mainCluster()
    // accepts, so change both together.
    std::vector<std::pair<std::string, std::string>> administrators = {{"adm", "s3cr3t-Пароль"}};
    std::vector<std::string> bases = {"base"};
  };
  std::vector<Cluster> clusters = {Cluster{}};
};

// Builds the agent's configuration text from the entries. An unset id is left out altogether, not
// written as null.
std::string configOf(const std::vector<EntrySpec>& entries) {
  json::Array servers;
  for (const EntrySpec& e : entries) {
    json::Object s;
    s.set("address", e.address);
    s.set("port", e.port);
    s.set("ras address", e.rasAddress);
    s.set("ras port", e.rasPort);
    if (e.id) s.set("id", *e.id);
    json::Array clusters;
    for (const auto& c : e.clusters) {
      json::Object co;
      co.set("name", c.name);
      if (c.id) co.set("id", *c.id);
      json::Array admins;
      for (const auto& [login, password] : c.administrators) {
        admins.emplace_back(json::Object{{"login", login}, {"password", password}});
      }
      co.set("administrators", std::move(admins));
      json::Array bases;
      for (const std::string& b : c.bases) bases.emplace_back(json::Object{{"name", b}});
      co.set("bases", std::move(bases));
      clusters.emplace_back(std::move(co));
    }
    s.set("clusters", std::move(clusters));
    servers.emplace_back(std::move(s));
  }
  json::Object root;
  root.set("1c servers", std::move(servers));
  return json::toCompact(json::Value(std::move(root)));
}

// The world most tests use: cluster "Main" accepting adm/s3cr3t-Пароль with base "base" and
// two sessions.
RasClusterWorld mainCluster() {
  // Returns a fresh copy with fixed values. Tests call it a second time to work out what the agent
  // should have answered, so two calls must give equal worlds.
  RasClusterWorld c;
  c.credentials = {{"adm", "s3cr3t-Пароль"}};
  RasBaseWorld base;
  // Session a keeps the defaults of SessionSpec, and the expected texts in PropsAndSpid (user
  // "Иванов", spid 57, sid 11111111-2222-...) depend on them.
  SessionSpec a, b;
  // Two 64-bit halves, high one first: in JSON they read 01010101-0101-0101-0202-020202020202.
  b.sid = {0x0101010101010101, 0x0202020202020202};
  // Must differ from the 57 of session a, so that "?spid=58" picks this session alone.
  b.dbProcInfo = "58";
  b.userName = "Петров";
  b.licenses = {};
  base.sessions = {a, b};
  c.bases = {base};
  return c;
}

}  // namespace
}  // namespace zarvent::testing

namespace zarvent::testing {
namespace {

struct Reply {
  // Stays 0 when no HTTP reply came, which no expected status equals, so a lost connection fails
  // the status check.
  int status = 0;
  std::string body;
  std::string contentType;
};

// Opens a client of its own for each call, so two threads may ask the same agent at once.
Reply sessionsInfo(const AgentProcess& agent, const std::string& query = "") {
  // Longer than the 30 s request deadline, so a deadline shows as the agent's reply.
  httplib::Client client("127.0.0.1", agent.port());
  client.set_connection_timeout(10s);
  client.set_read_timeout(60s);
  auto r = client.Get("/sessionsinfo" + query);
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

json::Value parsed(const Reply& r) { return json::parse(r.body); }

// The session maps of the first base of the first cluster of the first server.
const json::Array& firstSessions(const json::Value& v) {
  // The result refers into v, so v must outlive it; a temporary will do only within one
  // expression. The reply must hold at least one base: check for "[]" before calling.
  return v.asArray()
      .at(0)
      .find("clusters")
      ->asArray()
      .at(0)
      .find("bases")
      ->asArray()
      .at(0)
      .find("sessions")
      ->asArray();
}

// Maps each member name to its value as compact JSON, so a comparison ignores member order.
// Strings keep their quotes ("\"Иванов\""), and a member that is null stays distinct from one that
// is absent.
std::map<std::string, std::string> membersOf(const json::Value& object) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : object.asObject()) m[k] = json::toCompact(v);
  return m;
}

std::map<std::string, std::string> membersOf(const json::Object& object) {
  return membersOf(json::Value(object));
}

}  // namespace
}  // namespace zarvent::testing

namespace zarvent::testing {
namespace {

// The stand-in with the usual world, and the agent configured to ask it.
struct Scene {
  RasAdminService service;
  std::unique_ptr<RasAdminStandIn> ras;
  std::unique_ptr<AgentProcess> agent;

  // With world false the service starts without clusters, and the test adds its own before its
  // first request.
  explicit Scene(std::vector<EntrySpec> entries = {EntrySpec{}},
                 std::map<std::string, std::string> environment = {{"TZ", "UTC"}},
                 bool world = true) {
    if (world) service.addCluster(mainCluster());
    ras = std::make_unique<RasAdminStandIn>(service);
    for (EntrySpec& e : entries) {
      if (e.rasPort == 0) e.rasPort = ras->port();
    }
    AgentOptions options;
    options.config = configOf(entries);
    options.environment = std::move(environment);
    agent = std::make_unique<AgentProcess>(options);
  }
  Reply get(const std::string& query = "") { return sessionsInfo(*agent, query); }
};

// The kinds of the requests the service got, in order of arrival, as hex text. A successful walk
// to one base gives "0B 09 2A 43": 0B lists the clusters and 43 asks for the sessions.
std::string kinds(const RasAdminService& service) { return hex(service.requestKinds()); }

TEST(OneCSessionsInfoHandlerTest, ListsEverySessionPropertyUnderUtcAndMoscow) {
  // The zone reaches the agent through its environment. Two zones are needed because under UTC
  // alone a missing conversion of local times would not show.
  for (const char* zone : {"UTC", "Europe/Moscow"}) {
    Scene scene({EntrySpec{}}, {{"TZ", zone}});
    Reply r = scene.get();
    ASSERT_EQ(r.status, 200) << r.body;
    // rfind from position 0 matches only at the start, so parameters such as a charset may follow
    // the type.
    EXPECT_EQ(r.contentType.rfind("text/plain", 0), 0u) << r.contentType;
    json::Value v = parsed(r);
    ASSERT_EQ(v.asArray().size(), 1u) << r.body;
    const json::Value& server = v.asArray()[0];
    std::vector<std::string> keys;
    // Collected in reply order, because the order is part of the check: "clusters" comes before
    // the RAS members here, although configOf writes it after them.
    for (const auto& [k, value] : server.asObject()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"address", "port", "clusters", "ras address", "ras port"}));
    const json::Array& sessions = firstSessions(v);
    ASSERT_EQ(sessions.size(), 2u);
    // The expected values are computed in this process, which therefore needs the agent's zone
    // too; tzset makes the C library take up the new TZ. The setting outlasts the test, so a later
    // test that depends on the zone sets it again.
    setenv("TZ", zone, 1);
    tzset();
    RasClusterWorld world = mainCluster();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(membersOf(sessions[i]),
                membersOf(expectedSessionJson(world.bases[0].sessions[i], 10)))
          << zone << " session " << i;
    }
    // A fixed number that does not rest on the fixture's own arithmetic: 12:00 on 1 January 2024
    // is 1704110400000 ms in UTC, and 10800000 ms (three hours) less when the same clock time is
    // Moscow's.
    EXPECT_EQ(firstSessions(v)[0].find("startedAt")->asInt(),
              std::string(zone) == "UTC" ? 1704110400000 : 1704099600000);
  }
}

TEST(OneCSessionsInfoHandlerTest, SendsTheAdministrationMessagesInOrder) {
  Scene scene;
  ASSERT_EQ(scene.get().status, 200);
  std::vector<uint8_t> bytes = scene.ras->received(0);
  // The span below takes eight bytes unchecked, so a shorter stream has to end the test here.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(hex(std::span(bytes.data(), 8)), "1C 53 57 50 01 00 01 00");
  // CONNECT with the 64-bit connect.timeout 1000.
  std::string all = hex(bytes);
  // The long run of bytes is the ASCII text "connect.timeout", and the closing 03 E8 is 1000 with
  // the high byte first.
  EXPECT_NE(
      all.find("01 1A 01 0F 63 6F 6E 6E 65 63 74 2E 74 69 6D 65 6F 75 74 05 00 00 00 00 00 00 "
               "03 E8"),
      std::string::npos)
      << all;
  EXPECT_EQ(scene.ras->openedVersions(), (std::vector<std::string>{"10.0"}));
  // The first ENDPOINT_OPEN: the service, "10.0" and endpoint.encoding=deflate.
  RasBytes open;
  open.str("v8.service.Admin.Cluster")
      .str("10.0")
      .u8(1)
      .str("endpoint.encoding")
      .u8(0x0A)
      .str("deflate");
  EXPECT_NE(all.find(hex(open.bytes)), std::string::npos) << all;
  EXPECT_EQ(kinds(scene.service), "0B 09 2A 43");
  for (const auto& [flag, payload] : scene.ras->requests()) {
    EXPECT_EQ(flag, 1);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0], 1);
  }
  // The agent may close its connection a little after its reply arrives, so wait for the close
  // before asking how the stream ended.
  EXPECT_TRUE(scene.ras->waitForClosed(5s));
  EXPECT_TRUE(scene.ras->sawEof(0));
}

TEST(OneCSessionsInfoHandlerTest, PropsAndSpid) {
  Scene scene;
  // The cases fix how "props" is split: comma, semicolon, colon and hyphen all separate names. An
  // unknown name gives a null member, and so does the empty name between two commas, under the key
  // "".
  struct Case {
    std::string query;
    std::vector<std::map<std::string, std::string>> sessions;  // empty: base left out
  } cases[] = {
      {"?props=sid,userName",
       {{{"sid", "\"11111111-2222-3333-4444-555555555555\""}, {"userName", "\"Иванов\""}},
        {{"sid", "\"01010101-0101-0101-0202-020202020202\""}, {"userName", "\"Петров\""}}}},
      {"?props=sid,,userName",
       {{{"sid", "\"11111111-2222-3333-4444-555555555555\""},
         {"", "null"},
         {"userName", "\"Иванов\""}},
        {{"sid", "\"01010101-0101-0101-0202-020202020202\""},
         {"", "null"},
         {"userName", "\"Петров\""}}}},
      {"?props=host;sessionId:nothing-hibernateSessionTerminateTime&spid=58",
       {{{"host", "\"host1\""},
         {"sessionId", "18"},
         {"nothing", "null"},
         {"hibernateSessionTerminateTime", "null"}}}},
      {"?props=hibernateSessionTerminationTime&spid=57",
       {{{"hibernateSessionTerminationTime", "17"}}}},
      {"?spid=99", {}},
  };
  for (const Case& c : cases) {
    Reply r = scene.get(c.query);
    ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
    json::Value v = parsed(r);
    // When no session matches, the base is left out and its cluster and server go with it, so the
    // reply is a bare "[]". firstSessions would find nothing to walk, hence the continue.
    if (c.sessions.empty()) {
      EXPECT_EQ(r.body, "[]") << c.query;
      continue;
    }
    const json::Array& sessions = firstSessions(v);
    ASSERT_EQ(sessions.size(), c.sessions.size()) << c.query;
    for (size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_EQ(membersOf(sessions[i]), c.sessions[i]) << c.query;
    }
  }
  // "props=," keeps whole maps.
  json::Value whole = parsed(scene.get("?props=,"));
  // The list "," holds no name at all, so it filters nothing and the map keeps its full 50
  // members.
  EXPECT_EQ(firstSessions(whole)[0].asObject().size(), 50u);
}

TEST(OneCSessionsInfoHandlerTest, ASessionWithoutDbProcInfoNeverMatchesSpid) {
  RasClusterWorld c = mainCluster();
  c.bases[0].sessions[0].dbProcInfo = std::nullopt;
  // The usual world must not be added here, as it would bring a second "Main" whose first session
  // does have the value.
  Scene scene({EntrySpec{}}, {{"TZ", "UTC"}}, false);
  scene.service.addCluster(c);
  json::Value v = parsed(scene.get("?spid=58&props=userName"));
  // Only the session with "58" is left. The one without a value is dropped by the filter and does
  // not pass as a wildcard.
  ASSERT_EQ(firstSessions(v).size(), 1u);
  EXPECT_EQ(json::toCompact(firstSessions(v)[0]), R"({"userName":"Петров"})");
}

TEST(OneCSessionsInfoHandlerTest, FiltersAndWalk) {
  EntrySpec first;
  first.id = "one";
  first.clusters[0].bases = {"base", "other"};
  EntrySpec skipped;  // no RAS port: skipped without a connection
  skipped.address = "skipped";
  // The empty address is what gets this entry skipped: its port is 0 here, and Scene fills that in
  // like any other.
  skipped.rasAddress = "";
  Scene scene({first, skipped});
  struct Case {
    std::string query;
    int status;
    std::string body;  // prefix
  } cases[] = {
      {"?server=none", 500, "Не найден сервер none"},
      {"?server=skipped:1540", 500, "Не найден сервер skipped:1540"},
      {"?cluster=Other", 500, "Не найден кластер Other"},
      {"?infoBase=missing", 500, "Не найдена информационная база missing"},
  };
  for (const Case& c : cases) {
    Reply r = scene.get(c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    // The whole body has to match, not just its start.
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  // None of these asked a RAS; the entry without a RAS address is skipped without a connection.
  EXPECT_EQ(scene.ras->connections(), 0);
  ASSERT_EQ(scene.get().status, 200);
  EXPECT_EQ(scene.ras->connections(), 1);
  // The unknown base gets its exception; both bases went over one connection.
  int before = scene.ras->connections();
  // Selects the entry by its configured id.
  Reply r = scene.get("?server=one");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(scene.ras->connections(), before + 1);
  json::Value v = parsed(r);
  const json::Array& bases = v.asArray()[0].find("clusters")->asArray()[0].find("bases")->asArray();
  ASSERT_EQ(bases.size(), 2u);
  // A configured base that the RAS lacks fails alone: the status stays 200, its sessions are null
  // and the text sits beside them. A name missing from the configuration, as in
  // "?infoBase=missing", ends the request with a 500.
  EXPECT_EQ(
      json::toCompact(bases[1]),
      R"({"name":"other","sessions":null,"exception":"Не найдена информационная база other в кластере Main сервера srv:1540"})");
}

TEST(OneCSessionsInfoHandlerTest, TwoBasesShareOneConnectionAndTwoEntriesTwo) {
  EntrySpec a;
  a.clusters[0].bases = {"base", "base"};
  EntrySpec b;
  b.address = "srv2";
  Scene scene({a, b});
  Reply r = scene.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(scene.ras->connections(), 2);
  // The connection is shared within an entry but the messages are not: each base repeats the four
  // requests. Two bases of the first entry and one of the second give three runs.
  EXPECT_EQ(kinds(scene.service), "0B 09 2A 43 0B 09 2A 43 0B 09 2A 43");
  EXPECT_EQ(parsed(r).asArray().size(), 2u);
}

TEST(OneCSessionsInfoHandlerTest, AClusterTheRasDoesNotKnowEndsTheRequest) {
  EntrySpec e;
  e.clusters[0].name = "Nobody";
  Scene scene({e});
  Reply r = scene.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Не найден кластер Nobody сервера srv:1540");
  // The connection has to be closed on the failure path as well.
  EXPECT_TRUE(scene.ras->waitForClosed(5s));
}

TEST(OneCSessionsInfoHandlerTest, Credentials) {
  // All refused: the server's message, after the configured login and the empty one.
  {
    EntrySpec e;
    e.clusters[0].administrators = {{"adm", "wrong"}};
    Scene scene({e});
    Reply r = scene.get();
    ASSERT_EQ(r.status, 200) << r.body;
    json::Value v = parsed(r);
    const json::Value& base =
        v.asArray()[0].find("clusters")->asArray()[0].find("bases")->asArray()[0];
    // toCompact keeps the JSON quotes, so the expected text carries them too.
    EXPECT_EQ(json::toCompact(*base.find("exception")),
              "\"Администратор кластера не аутентифицирован\"");
    EXPECT_TRUE(base.find("sessions")->isNull());
    EXPECT_EQ(scene.service.authentications().size(), 2u);
  }
  // One refused, one accepted.
  {
    EntrySpec e;
    // The refused pair comes first on purpose: the agent has to go on to the next one after a
    // refusal.
    e.clusters[0].administrators = {{"x", "y"}, {"adm", "s3cr3t-Пароль"}};
    Scene scene({e});
    Reply r = scene.get();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(firstSessions(parsed(r)).size(), 2u);
  }
}

TEST(OneCSessionsInfoHandlerTest, NothingListening) {
  // Stays in scope until the test ends, so the port is still held when the agent tries it.
  const ReservedPort nothing;
  EntrySpec e;
  e.rasPort = nothing.port();
  AgentOptions options;
  options.config = configOf({e});
  AgentProcess agent(options);
  auto start = std::chrono::steady_clock::now();
  Reply r = sessionsInfo(agent);
  // A refused connection has to be reported at once; an agent that waited for a timeout or kept
  // retrying would overrun this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind("onec.v8.ras.client.V8ConnectionException: ", 0), 0u) << r.body;
}

TEST(OneCSessionsInfoHandlerTest, HandshakeFailures) {
  {
    Scene scene;
    // Early enough although the agent is already running, because it connects to a RAS only when a
    // request needs one.
    scene.ras->setHandshake(RasAdminStandIn::Handshake::Close);
    Reply r = scene.get();
    EXPECT_EQ(r.status, 500);
    // An exact match: the bare class name with no colon or message after it. The disconnect case
    // below fixes only the beginning, so a message may follow there.
    EXPECT_EQ(r.body, "onec.v8.ras.client.V8ConnectionException");
  }
  {
    Scene scene;
    scene.ras->setHandshake(RasAdminStandIn::Handshake::Disconnect);
    Reply r = scene.get();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("onec.v8.ras.client.V8ConnectionException", 0), 0u) << r.body;
  }
}

TEST(OneCSessionsInfoHandlerTest, VersionFallBack) {
  // A refusal that lists "supported=9.0, 8.0]" sends the agent straight to 9.0. Without such a
  // list it steps down from 10.0 to 3.0, eight attempts, and gives up. A refusal under another
  // name, here "#Rights", ends the request after the first attempt.
  struct Case {
    std::set<std::string> accepted;
    // No value means a refusal that carries no message, which has to lead to the same walk down as
    // a message without a list.
    std::optional<std::string> message;
    std::string name;
    std::vector<std::string> opened;
    int status;
  } cases[] = {
      {{"9.0"},
       std::string("no 10.0 supported=9.0, 8.0]"),
       "v8.service.UnsupportedService",
       {"10.0", "9.0"},
       200},
      {{"9.0"}, std::string("no supported= 8.0]"), "v8.service.UnsupportedService", {"10.0"}, 500},
      {{},
       std::string("no"),
       "v8.service.UnsupportedService",
       {"10.0", "9.0", "8.0", "7.0", "6.0", "5.0", "4.0", "3.0"},
       500},
      {{},
       std::nullopt,
       "v8.service.UnsupportedService",
       {"10.0", "9.0", "8.0", "7.0", "6.0", "5.0", "4.0", "3.0"},
       500},
      {{"9.0"}, std::string("denied"), "v8.service.Admin.Cluster#Rights", {"10.0"}, 500},
  };
  for (const Case& c : cases) {
    Scene scene;
    RasVersionPolicy policy;
    policy.accepted = c.accepted;
    policy.refusalMessage = c.message;
    policy.refusalName = c.name;
    scene.service.setVersionPolicy(policy);
    Reply r = scene.get();
    EXPECT_EQ(r.status, c.status) << c.message.value_or("-") << " " << r.body;
    EXPECT_EQ(scene.ras->openedVersions(), c.opened) << c.message.value_or("-");
  }
}

TEST(OneCSessionsInfoHandlerTest, EveryVersionReachesTheJson) {
  for (const char* version : {"3.0", "7.0", "10.0"}) {
    Scene scene;
    RasVersionPolicy policy;
    policy.accepted = {version};
    // Names the one accepted version, so the agent goes from 10.0 directly to it. With "10.0" the
    // first attempt succeeds and this text is not used.
    policy.refusalMessage = " supported=" + std::string(version) + "]";
    scene.service.setVersionPolicy(policy);
    Reply r = scene.get();
    ASSERT_EQ(r.status, 200) << version << r.body;
    // stoi stops at the dot: "10.0" gives 10. The expected session is then built for that version,
    // as the set of members depends on it.
    int v = std::stoi(version);
    RasClusterWorld world = mainCluster();
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(membersOf(firstSessions(parsed(r))[0]),
              membersOf(expectedSessionJson(world.bases[0].sessions[0], v)))
        << version;
  }
  // A version-7 cluster list on a version-10 endpoint.
  RasClusterWorld second = mainCluster();
  second.info.name = "Second";
  second.info.clusterId.msb = 0x0211223344556677;
  Scene scene;
  scene.service.addCluster(second);
  // The endpoint has agreed on version 10, but the cluster list is encoded as for version 7. The
  // agent reads it by the version 10 layout and meets a byte that is no boolean where it expects
  // one. The cluster listing belongs to no base, so the failure is a 500.
  scene.service.forceLayoutVersion(0x0B, 7);
  Reply r = scene.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "onec.v8.ras.service.V8ServiceFormatException: "
            "onec.v8.swp.codec.ServiceWireCodecException: boolean expected")
      << r.body;
}

}  // namespace
}  // namespace zarvent::testing

namespace zarvent::testing {
namespace {

std::string baseException(const Reply& r) {
  json::Value v = parsed(r);
  const json::Value* e = v.asArray()
                             .at(0)
                             .find("clusters")
                             ->asArray()
                             .at(0)
                             .find("bases")
                             ->asArray()
                             .at(0)
                             .find("exception");
  // A null exception becomes "<null>", so callers can compare plain strings and a base without a
  // failure still shows clearly in a message.
  return e->isNull() ? "<null>" : e->asString();
}

// An answer with its payload set is sent; one left without a payload is silence, as
// SilentPeersEndWithinTheirDeadlines uses it.
RasAnswer payload(std::vector<uint8_t> bytes, bool compressed = true) {
  RasAnswer a;
  a.payload = std::move(bytes);
  a.compressed = compressed;
  return a;
}

TEST(OneCSessionsInfoHandlerTest, ErrorRepliesReachTheBaseWithTheirTexts) {
  using Chain = std::vector<std::pair<std::string, std::optional<std::string>>>;
  RasBytes requestKind, unknownKind, shortBody, badFlag;
  // 09 is one of the kinds the agent itself sends, here coming back as if it were a reply.
  requestKind.u8(0x09);
  unknownKind.u8(0x3A);
  // Begins like badFlag below but ends before the session's first field, so decoding runs out of
  // bytes.
  shortBody.u8(0x44).u8(1);
  // A session whose hibernate flag (right after lastActiveAt) is 02.
  badFlag.u8(0x44).u8(1).uuid(1, 2).str("app").i32(0).i32(0).i64(0).i64(0).i32(0).i64(0);
  badFlag.uuid(3, 4).i64(0).i64(0).str("57").i32(0).i64(0).i32(0).i32(0).i32(0).i32(0);
  badFlag.i64(0).i64(0).str("host").uuid(5, 6).i64(0).u8(0x02);
  struct Case {
    std::string name;
    RasAnswer answer;
    std::string exception;  // exact, or a prefix when it ends with "@"
  } cases[] = {
      {"not found",
       payload(RasAdminService::errorPayload(
           Chain{{"v8.service.Admin.Cluster#InfoBaseNotFound", std::string("m1")}})),
       "m1"},
      {"rights without message",
       payload(RasAdminService::errorPayload(Chain{{"v8.service.Admin.Cluster#Rights", {}}})),
       "onec.v8.ras.admin.AgentAdminAuthenticationException"},
      {"code with #",
       payload(RasAdminService::errorPayload(
           Chain{{"v8.service.Admin.Cluster#IBNotFound#x", std::string("m2")}})),
       "m2"},
      {"operation",
       payload(RasAdminService::errorPayload(
           Chain{{"v8.service.Admin.Cluster#ProcessBusy", std::string("busy")}})),
       "onec.v8.ras.service.V8ServiceException: onec.v8.ras.admin.AgentAdminOperationException: "
       "busy"},
      {"unknown name",
       payload(RasAdminService::errorPayload(Chain{{"some.Error", std::string("m3")}})),
       "onec.v8.ras.service.V8ServiceException: onec.v8.swp.ServiceWireUnknownThrowable: m3"},
      {"absent name", payload({0xFF, 0x80}), "onec.v8.ras.service.V8ServiceException"},
      {"unexpected kind", payload(RasAdminService::messagePayload(clustersReply({}, 10))),
       "onec.v8.ras.service.V8UnexpectedMessageException: "
       "onec.v8.ras.internal.admin.messages.GetClustersResponse@"},
      {"request kind", payload(RasAdminService::messagePayload(requestKind)),
       "onec.v8.ras.service.V8ServiceFormatException"},
      {"unknown kind", payload(RasAdminService::messagePayload(unknownKind)),
       "unknown message type"},
      {"bad marker", payload({0x02, 0x44, 0x00}),
       "onec.v8.ras.service.V8ServiceException: onec.v8.swp.ServiceWireFormatException: "
       "unsupported message"},
      {"void", payload(RasAdminService::voidPayload()),
       "onec.v8.ras.service.V8UnexpectedMessageException"},
      {"short body", payload(RasAdminService::messagePayload(shortBody)),
       "onec.v8.core.IndexOutOfBoundsException"},
      {"codec failure", payload(RasAdminService::messagePayload(badFlag)),
       "onec.v8.ras.service.V8ServiceFormatException: "
       "onec.v8.swp.codec.ServiceWireCodecException: boolean expected"},
      {"uncompressed",
       payload(RasAdminService::errorPayload(
                   Chain{{"v8.service.Admin.Cluster#SessionNotFound", std::string("m4")}}),
               false),
       "m4"},
  };
  for (const Case& c : cases) {
    Scene scene;
    // Only the answer to the session request is replaced. The requests before it succeed, so the
    // fault lands in the base's "exception" and the status stays 200 in all these cases.
    scene.service.script(0x43, 0, c.answer);
    Reply r = scene.get();
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    std::string e = baseException(r);
    if (c.exception.ends_with("@")) {
      EXPECT_EQ(e.rfind(c.exception, 0), 0u) << c.name << ": " << e;
    } else {
      EXPECT_EQ(e, c.exception) << c.name;
    }
  }
}

TEST(OneCSessionsInfoHandlerTest, AFailedClusterListingIsA500) {
  Scene scene;
  // The same kind of error as the "operation" case, but given to the cluster listing. There is no
  // base yet to carry it, so the same text becomes the body of a 500.
  scene.service.script(0x0B, 0,
                       payload(RasAdminService::errorPayload(
                           {{"v8.service.Admin.Cluster#ProcessBusy", std::string("b")}})));
  Reply r = scene.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "onec.v8.ras.service.V8ServiceException: "
            "onec.v8.ras.admin.AgentAdminOperationException: b");
}

TEST(OneCSessionsInfoHandlerTest, HostilePeersLeaveTheAgentServing) {
  RasAnswer hugeFrame;
  // Set to empty, not left unset, because an answer without a payload would mean silence; the
  // bytes to send are in rawBytes.
  hugeFrame.payload = std::vector<uint8_t>{};
  hugeFrame.rawBytes = std::vector<uint8_t>{0x0E, 0x80, 0x80, 0x80, 0x80, 0x08, 0x01, 0x00};
  RasAnswer bomb;
  // 80 << 20 is 83886080 zero bytes, 80 MiB, which deflate shrinks to a small fraction of that.
  bomb.payload = RasAdminStandIn::deflate(std::vector<uint8_t>(80u << 20, 0));
  bomb.preDeflated = true;
  std::vector<std::pair<std::string, std::optional<std::string>>> deep;
  // 100000 linked errors: code that handled or released the chain by one nested call per link
  // could exhaust its stack.
  for (int i = 0; i < 100000; ++i) deep.emplace_back("v8.service.Admin.Cluster#x", std::nullopt);
  RasAnswer chain = payload(RasAdminService::errorPayload(deep));
  for (RasAnswer* a : {&hugeFrame, &bomb, &chain}) {
    Scene scene;
    scene.service.script(0x43, 0, *a);
    Reply r = scene.get();
    EXPECT_EQ(r.status, 200) << r.body;
    // Which text is reported is left open; the base only has to carry some failure.
    EXPECT_NE(baseException(r), "<null>");
    // A reply alone does not prove the process outlived the answer, so a second request checks it.
    auto ping = scene.agent->get("/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "OK");
  }
}

TEST(OneCSessionsInfoHandlerTest, TwoRequestsAtOnceGetTheirOwnConnections) {
  Scene scene;
  Reply a, b;
  // The thread writes only a and this thread only b, and both are read after join, so no lock is
  // needed.
  std::thread t([&] { a = scene.get(); });
  b = scene.get();
  t.join();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(a.body, b.body);
  // Two at once must not share a connection, since their messages would mix on it.
  EXPECT_EQ(scene.ras->connections(), 2);
}

size_t countEntries(const std::string& dir) {
  size_t n = 0;
  // With an error code the constructor does not throw: a missing directory counts as 0, the same
  // as an empty one.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

TEST(OneCSessionsInfoHandlerTest, ThreadsAndDescriptorsReturnToIdle) {
  const ReservedPort nothing;
  EntrySpec refused;
  refused.rasPort = nothing.port();
  EntrySpec unknownCluster;
  unknownCluster.address = "srv2";
  unknownCluster.clusters[0].name = "Nobody";
  EntrySpec good;
  good.address = "srv3";
  // Two more servers: one closes on CONNECT, one refuses every credential with an error reply.
  RasAdminService closingService, failingService;
  // Built on the two services above, which must therefore be declared first.
  RasAdminStandIn closing(closingService), failing(failingService);
  closing.setHandshake(RasAdminStandIn::Handshake::Close);
  RasClusterWorld refusing = mainCluster();
  // Without credentials the cluster refuses any login, the empty one included.
  refusing.credentials.clear();
  failingService.addCluster(refusing);
  EntrySpec closes;
  closes.address = "srv4";
  closes.rasPort = closing.port();
  EntrySpec errs;
  errs.address = "srv5";
  errs.rasPort = failing.port();
  Scene scene({refused, unknownCluster, good, closes, errs});
  std::string proc = "/proc/" + std::to_string(scene.agent->pid());
  // The baseline is taken after a first served request and a short pause, so that threads and
  // descriptors from start-up are not counted as growth.
  ASSERT_EQ(scene.agent->get("/ping")->status, 200);
  std::this_thread::sleep_for(300ms);
  size_t threads = countEntries(proc + "/task");
  size_t fds = countEntries(proc + "/fd");
  // One server per query, because an entry that fails with a 500 ends the whole request and the
  // entries after it would not be reached.
  for (const char* query : {"?server=srv:1540", "?server=srv2:1540", "?server=srv3:1540",
                            "?server=srv4:1540", "?server=srv5:1540"}) {
    // Fifty rounds make even one thread or descriptor left behind per request stand out clearly
    // from the baseline.
    for (int i = 0; i < 50; ++i) scene.get(query);
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Closing may lag behind the last reply, so the counts are polled for up to ten seconds. Fewer
  // than at the start is fine as well.
  while (std::chrono::steady_clock::now() < deadline &&
         (countEntries(proc + "/task") > threads || countEntries(proc + "/fd") > fds)) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(countEntries(proc + "/task"), threads);
  EXPECT_LE(countEntries(proc + "/fd"), fds);
}

TEST(OneCSessionsInfoHandlerTest, ThePasswordShowsNowhere) {
  const std::string secret = "s3cr3t-Пароль";
  EntrySpec wrong;
  wrong.address = "srv2";
  // The wrong password begins with the right one, so a single search finds either.
  wrong.clusters[0].administrators = {{"adm", secret + "-wrong"}};
  Scene scene({EntrySpec{}, wrong}, {{"TZ", "UTC"}, {"ZARVENT_V8_LOG_LEVEL", "FINE"}});
  Reply r = scene.get();
  ASSERT_EQ(r.status, 200);
  // Searches for the ASCII part only, which would still match if the Cyrillic letters had been
  // escaped or re-encoded.
  EXPECT_EQ(r.body.find("s3cr3t"), std::string::npos);
  Reply failed = scene.get("?props=sid");
  EXPECT_EQ(failed.body.find("s3cr3t"), std::string::npos);
  // Shows that the detailed log was really on. Without this line, finding no password in the logs
  // would prove little.
  EXPECT_NE(scene.agent->err().find("Trying to connect to"), std::string::npos);
  for (const std::string& text : {scene.agent->err(), scene.agent->out(), scene.agent->processLog(),
                                  scene.agent->accessLog()}) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  }
  // Passes both when the directory is empty and when it was not created.
  EXPECT_EQ(countEntries((scene.agent->workDir() / "logs/parser-errors").string()), 0u);
}

TEST(OneCSessionsInfoHandlerTest, SilentPeersEndWithinTheirDeadlines) {
  {
    Scene scene;
    // The connection is accepted but the handshake gets no answer, so only the agent's own timeout
    // can end the wait.
    scene.ras->setHandshake(RasAdminStandIn::Handshake::Silent);
    auto start = std::chrono::steady_clock::now();
    Reply r = scene.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("onec.v8.ras.client.V8ConnectionException: "
                           "onec.v8.core.TimeoutException: ",
                           0),
              0u)
        << r.body;
  }
  {
    // The sessions never come: the request's deadline fails the base.
    Scene scene;
    // Left without a payload, so nothing is sent back for the session request.
    RasAnswer silence;
    scene.service.script(0x43, 0, silence);
    auto start = std::chrono::steady_clock::now();
    Reply r = scene.get();
    // The request's 30 s deadline and 2 s to spare. The client waits up to 60 s, so it is still
    // there to receive the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 32s);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string e = baseException(r);
    EXPECT_EQ(e.rfind("onec.v8.ras.service.V8ServiceException: ", 0), 0u) << e;
    EXPECT_NE(e.find("onec.v8.core.TimeoutException"), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace zarvent::testing
