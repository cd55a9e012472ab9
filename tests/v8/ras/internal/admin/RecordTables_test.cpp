/*
 * Decodes hand-built reply bytes through the message format and checks the records that come out,
 * by accessor, by text form and by JSON form. The record and reply tables that drive the decoding
 * are checked on their own first, so a fault in a table shows before the replies that depend on
 * it. The replies are then decoded under several protocol versions, since later versions add
 * fields to the wire. The last tests feed counts, cuts and bytes that must be refused, and compare
 * the failures. Tests whose expected output holds dates set the process-wide time zone before
 * decoding.
 */
#include "v8/ras/internal/admin/RecordTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "json/Writer.h"
#include "v8/core/CoreExceptions.h"
#include "v8/ras/RasFixtures.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/RecordWriters.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::admin {
namespace {

using messages::ReplyMessage;
using messages::ServiceMessageFormat;
using testing::ClusterSpec;
using testing::InfoBaseShortSpec;
using testing::RasBytes;
using testing::SessionSpec;

void useZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Each call builds a fresh format, so no state carries over from one decoding to the next.
ServiceMessageFormat format(int version) {
  return ServiceMessageFormat(std::make_shared<v8::swp::codec::BinaryCodecV1_0>(),
                              AgentAdminThrowableResolver::shared(), version);
}

// Decodes a whole reply and checks that it used every byte.
std::shared_ptr<const ReplyMessage> decode(const RasBytes& bytes, int version,
                                           bool consumesAll = true) {
  // Parsing moves the buffer's read position, so what is still readable afterwards is what the
  // decoder left over. Callers that add trailing bytes on purpose pass false for consumesAll.
  core::ChannelBuffer buffer = bytes.buffer();
  auto reply = std::dynamic_pointer_cast<const ReplyMessage>(format(version).parseMessage(buffer));
  // ASSERT_NE cannot be used in a function that returns a value, so a null reply is reported here
  // and still returned.
  EXPECT_NE(reply, nullptr);
  if (consumesAll) {
    EXPECT_EQ(buffer.readableBytes(), 0u) << "version " << version;
  }
  return reply;
}

// Keyed by name, so that the order of the members plays no part in the comparison.
std::map<std::string, json::Value> members(const json::Object& o) {
  std::map<std::string, json::Value> m;
  for (const auto& [k, v] : o) m.emplace(k, v);
  return m;
}

void expectSameMembers(const json::Object& actual, const json::Object& expected) {
  auto a = members(actual);
  auto e = members(expected);
  // The size catches members that should not be there; the loop only finds missing or different
  // ones.
  EXPECT_EQ(a.size(), e.size());
  for (const auto& [k, v] : e) {
    auto it = a.find(k);
    if (it == a.end()) {
      ADD_FAILURE() << "missing " << k;
      // Going on after a missing member lets one run report all differences.
      continue;
    }
    // Comparing the compact text covers nested arrays and objects as a whole.
    EXPECT_EQ(json::toCompact(it->second), json::toCompact(v)) << k;
  }
}

TEST(RecordTablesTest, EveryTableIsWellFormed) {
  for (const RecordDescriptor* d : allRecordDescriptors()) {
    // Each field must have a place in the wire order; a field without one would never be read.
    EXPECT_EQ(d->wireOrder().size(), d->fields().size()) << d->simpleName();
  }
  // These totals are fixed on purpose: adding a field to either table means changing the number
  // here.
  EXPECT_EQ(sessionInfoRecord().fields().size(), 50u);
  EXPECT_EQ(licenseInfoRecord().fields().size(), 12u);
  // Builds the smallest descriptor the constructor checks. In both bad tables below the text
  // positions are distinct, so they cannot be the reason for the refusal.
  auto field = [](const char* name, int wire, int text, int since) {
    FieldDescriptor f;
    f.name = name;
    f.wire = wire;
    f.text = text;
    f.since = since;
    return f;
  };
  // A later version's field before an earlier one's, and a wire position taken twice.
  EXPECT_THROW(RecordDescriptor("Bad", {field("a", 1, 1, 5), field("b", 2, 2, 4)}),
               std::logic_error);
  // Both fields date from version 3 here, so wire position 1 being used twice is the only thing
  // wrong.
  EXPECT_THROW(RecordDescriptor("Bad", {field("a", 1, 1, 3), field("b", 1, 2, 3)}),
               std::logic_error);
}

TEST(RecordTablesTest, ReplyTableHasEveryReplyKind) {
  auto rows = messages::replyDescriptors();
  ASSERT_EQ(rows.size(), 47u);
  int withVersion = 0;
  for (const auto& row : rows) {
    EXPECT_TRUE(messages::isReply(row.kind)) << row.className;
    // Compares addresses: the lookup must return the table's own row, so a kind entered in two
    // rows would fail for one of them.
    EXPECT_EQ(messages::replyDescriptor(row.kind), &row);
    if (row.takesVersion) ++withVersion;
    // Every list and single-record reply names its record kind.
    const bool carriesRecords =
        row.shape == messages::ReplyShape::List || row.shape == messages::ReplyShape::Single;
    EXPECT_EQ(row.record != nullptr, carriesRecords) << row.className;
    // A reply that is not given the version must not read gated fields.
    if (row.record && !row.takesVersion) {
      // 3 is the oldest version, so a last gate of 3 means that no field depends on a later one.
      EXPECT_EQ(row.record().lastGate(), 3) << row.className;
    }
  }
  EXPECT_EQ(withVersion, 18);
  // Requests have no row in the reply table, and the lookup answers null instead of throwing.
  EXPECT_EQ(messages::replyDescriptor(messages::MessageType::GET_CLUSTERS_REQUEST), nullptr);
}

class SessionVersionsTest : public ::testing::TestWithParam<int> {};

// The second session follows the first on the wire, so a field read with the wrong width or under
// the wrong version also shifts everything in the second one.
TEST_P(SessionVersionsTest, SessionsDecodeUnderEveryVersion) {
  int version = GetParam();
  for (const char* zone : {"UTC", "Europe/Moscow"}) {
    useZone(zone);
    SessionSpec first;
    SessionSpec second;
    second.sid = {1, 2};
    // An empty list and two null strings take the branches that the default session does not.
    second.licenses = {};
    second.dbProcInfo = std::nullopt;
    second.userName = std::nullopt;
    // A real date, so the JSON differs by zone: 1704110400000 ms in UTC and three hours less in
    // Moscow. The final 7 ticks are under a millisecond and are dropped.
    second.lastActiveAt = 638397072000007;
    auto reply = decode(testing::sessionsReply({first, second}, version), version);
    const RecordList& sessions = reply->getResult();
    ASSERT_EQ(sessions->size(), 2u);
    // The expected members are worked out inside the zone loop, after the zone has been set, and
    // for the version in use.
    expectSameMembers(toJson((*sessions)[0]), testing::expectedSessionJson(first, version));
    expectSameMembers(toJson((*sessions)[1]), testing::expectedSessionJson(second, version));
    EXPECT_EQ(SessionInfo::getDbProcInfo((*sessions)[0]), "57");
    EXPECT_EQ(SessionInfo::getDbProcInfo((*sessions)[1]), std::nullopt);
    // An empty license list is the shared one.
    EXPECT_EQ((*sessions)[1].records(sessionInfoRecord().indexOf("licenses")).get(),
              sharedEmptyRecordList().get());
  }
}

// Range leaves out its end, so the versions are 3 to 10.
INSTANTIATE_TEST_SUITE_P(Versions, SessionVersionsTest, ::testing::Range(3, 11));

TEST(RecordTablesTest, SessionTextFormPrintsHibernationAfterUserName) {
  useZone("UTC");
  SessionSpec s;
  s.licenses = {};
  auto reply = decode(testing::sessionsReply({s}, 3), 3);
  std::string text = (*reply->getResult())[0].toString();
  // The 58 characters end inside the name of the second field, so this fixes the class name, the
  // id and which field comes next.
  EXPECT_EQ(text.substr(0, 58), "SessionInfo [sid=11111111-2222-3333-4444-555555555555, app");
  EXPECT_NE(text.find(", lastActiveAt=Thu Jan 01 00:00:00 UTC 1970, licenses=[], locale=ru_RU, "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(", userName=Иванов, hibernate=true, passiveSessionHibernateTime=16, "
                      "hibernateSessionTerminateTime=17, memoryCurrent=0, "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("currentServiceName=null, "), std::string::npos);
  // Version 3 does not carry the client address, but the field is still printed, as null.
  EXPECT_TRUE(text.ends_with(", dataSeparation=null, clientIPAddress=null]")) << text;
  EXPECT_NE(text.find("callsAll=-1, callsLast5Min=6"), std::string::npos);
}

TEST(RecordTablesTest, LicenseTextForm) {
  SessionSpec s;
  auto reply = decode(testing::sessionsReply({s}, 3), 3);
  const Record& session = (*reply->getResult())[0];
  // The position is looked up by name, so the test does not depend on where the field stands in
  // the table.
  const RecordList& licenses = session.records(sessionInfoRecord().indexOf("licenses"));
  ASSERT_EQ(licenses->size(), 1u);
  // The short presentation is null in the default license and prints as the word null, not as an
  // empty text.
  EXPECT_EQ((*licenses)[0].toString(),
            "LicenseInfo [fullName=file.lic, fullPresentation=full presentation, "
            "issuedByServer=true, licenseType=1, maxUsersAll=500, maxUsersCur=50, net=false, "
            "rmngrAddress=rmngr, rmngrPid=4242, rmngrPort=1541, series=8100000001, "
            "shortPresentation=null]");
}

TEST(RecordTablesTest, ClustersReadTheDumpFlagFromVersionEight) {
  for (int version = 3; version <= 10; ++version) {
    ClusterSpec a;
    ClusterSpec b;
    b.name = std::nullopt;
    b.hostName = std::nullopt;
    // The highest 16-bit port must print as 65535; read as a signed number it would be -1.
    b.mainPort = 0xFFFF;
    auto reply = decode(testing::clustersReply({a, b}, version), version);
    ASSERT_EQ(reply->getResult()->size(), 2u);
    const Record& first = (*reply->getResult())[0];
    EXPECT_EQ(ClusterInfo::getName(first), "Main");
    EXPECT_EQ(ClusterInfo::getClusterId(first).toString(), "00112233-4455-66aa-8899-aabbccddeeff");
    std::string text = (*reply->getResult())[1].toString();
    EXPECT_NE(text.find("hostName=null, lifeTimeLimit=0, mainPort=65535, "), std::string::npos);
    EXPECT_NE(text.find(", name=null, "), std::string::npos);
    // The flag is true in the spec. Below version 8 it is not on the wire, so the record shows the
    // default, false.
    EXPECT_TRUE(text.ends_with(version >= 8 ? "clusterRecyclingKillByMemoryWithDump=true]"
                                            : "clusterRecyclingKillByMemoryWithDump=false]"))
        << text;
  }
}

TEST(RecordTablesTest, AVersionSevenClusterListUnderVersionTenFails) {
  ClusterSpec a;
  ClusterSpec b;
  b.clusterId.msb = 0x0211223344556677;  // its first byte is read as the first one's last bool
  // Written in the layout of version 7, which ends each cluster without the dump flag that version
  // 10 reads. The reader therefore takes the first byte of the second id, 0x02, as that flag and
  // refuses it. The default id starts with 0x00, which would have passed as false.
  RasBytes bytes = testing::clustersReply({a, b}, 7);
  core::ChannelBuffer buffer = bytes.buffer();
  try {
    format(10).parseMessage(buffer);
    FAIL() << "decoded";
  } catch (const service::V8ServiceFormatException& e) {
    EXPECT_EQ(e.toString(),
              "onec.v8.ras.service.V8ServiceFormatException: "
              "onec.v8.swp.codec.ServiceWireCodecException: boolean expected");
    // Asserted because the next line dereferences it. The codec's failure must be kept as the
    // cause, not only quoted in the text.
    ASSERT_NE(e.getCause(), nullptr);
    EXPECT_EQ(e.getCause()->toString(),
              "onec.v8.swp.codec.ServiceWireCodecException: boolean expected");
  }
}

TEST(RecordTablesTest, ShortInfoBasesPrintNameBeforeDescription) {
  // Two different values, so that a mix-up of the fields would show in the accessors and in the
  // text.
  InfoBaseShortSpec b;
  b.descr = "X";
  b.name = "Y";
  auto reply = decode(testing::infoBasesShortReply({b}), 3);
  const Record& r = (*reply->getResult())[0];
  EXPECT_EQ(InfoBaseInfoShort::getName(r), "Y");
  EXPECT_EQ(InfoBaseInfoShort::getDescr(r), "X");
  EXPECT_EQ(r.toString(),
            "InfoBaseInfoShort [infoBaseId=55555555-6666-7777-8888-9999aaaabbbb, name=Y, descr=X]");
}

// The values follow the wire order, which is not the print order: the offset -180 comes right
// after the id here but is printed after deniedTo. The last bool exists only from version 9.
RasBytes fullInfoBase(int version) {
  RasBytes o;
  o.uuid(0x0011223344556677, 0x8899aabbccddeeff).i32(-180);
  // Only the two values that must stay hidden contain "secret", so a single search finds a leak of
  // either one.
  o.str("PostgreSQL").str("db").str("secret-db-password").str("dbsrv").str("dbuser");
  o.i64(0).str("denied").str("param").i64(0).str("descr").str("ru").str("name");
  o.str("secret-code").boolean(true).i32(1).boolean(false).i32(1).str("esm").boolean(true);
  o.str("profile").str("safe");
  if (version >= 9) o.boolean(true);
  return o;
}

TEST(RecordTablesTest, FullInfoBaseHidesPasswordAndAccessCode) {
  useZone("UTC");
  // The two versions on either side of the gate for reserveWorkingProcesses.
  for (int version : {8, 9}) {
    RasBytes bytes;
    bytes.u8(49).append(fullInfoBase(version));
    auto reply = decode(bytes, version);
    // This kind of reply holds one record and not a list; std::get throws if the content is of
    // another type.
    const Record& r = std::get<Record>(reply->content());
    std::string expected =
        "InfoBaseInfo [infoBaseId=00112233-4455-6677-8899-aabbccddeeff, name=name, "
        "dbms=PostgreSQL, dbName=db, dbServerName=dbsrv, dbUser=dbuser, "
        "deniedFrom=Thu Jan 01 00:00:00 UTC 1970, deniedMessage=denied, deniedParameter=param, "
        "deniedTo=Thu Jan 01 00:00:00 UTC 1970, dateOffset=-180, locale=ru, "
        "scheduledJobsDenied=true, securityLevel=1, sessionsDenied=false, "
        "licenseDistributionAllowed=1, externalSessionManagerConnectionString=esm, "
        "externalSessionManagerRequired=true, securirtyProfile=profile, "
        "safeModeSecurirtyProfile=safe, descr=descr, reserveWorkingProcesses=" +
        std::string(version >= 9 ? "true" : "false") + "]";
    EXPECT_EQ(r.toString(), expected);
    std::string json = json::toCompact(json::Value(toJson(r)));
    // The text form is covered by the exact comparison above; the JSON form is searched here.
    EXPECT_EQ(json.find("secret"), std::string::npos) << json;
  }
}

TEST(RecordTablesTest, IdentifierAndSingleReplies) {
  RasBytes id;
  // The four extra bytes are never read, so decode is told not to expect an empty buffer.
  id.u8(16).uuid(0x0011223344556677, 0x8899aabbccddeeff).raw({1, 2, 3, 4});
  auto reply = decode(id, 3, false);
  EXPECT_EQ(std::get<core::UUID>(reply->content()).toString(),
            "00112233-4455-6677-8899-aabbccddeeff");
  RasBytes shortId;
  // 15 bytes where an id needs 16.
  shortId.u8(38).raw({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  core::ChannelBuffer buffer = shortId.buffer();
  EXPECT_THROW(format(3).parseMessage(buffer), core::IndexOutOfBoundsException);

  RasBytes service;
  // One service with a null description, the number 2 and a list of two ids, which are written one
  // after the other behind their count.
  service.u8(36).size(1).str("svc").str(std::nullopt).i32(2).size(2).uuid(1, 2).uuid(3, 4);
  auto services = decode(service, 3);
  EXPECT_EQ((*services->getResult())[0].toString(),
            "ClusterServiceInfo [name=svc, descr=null, mainOnly=2, clusterManagerIds=["
            "00000000-0000-0001-0000-000000000002, 00000000-0000-0003-0000-000000000004]]");
}

TEST(RecordTablesTest, CountsAndShortBodies) {
  // Count 0 gives the one shared list, whatever the kind; trailing bytes are ignored.
  RasBytes empty1, empty2;
  empty1.raw({12, 0, 0xFF, 0xFF});
  empty2.raw({68, 0});
  auto a = decode(empty1, 10, false);
  auto b = decode(empty2, 10);
  // Addresses are compared, not contents: replies of two different kinds must return the very same
  // list object.
  EXPECT_EQ(a->getResult().get(), b->getResult().get());
  EXPECT_EQ(a->getResult().get(), sharedEmptyRecordList().get());
  // A negative count gives a new empty list and reads nothing more.
  RasBytes negative;
  // All five bytes after the kind belong to the count, and decode checks that none of them is left
  // over.
  negative.raw({43, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  auto c = decode(negative, 10);
  EXPECT_TRUE(c->getResult()->empty());
  EXPECT_NE(c->getResult().get(), sharedEmptyRecordList().get());
  // A count the body cannot back fails at the first missing record, without reserving room.
  RasBytes huge;
  huge.u8(68).size(0x7FFFFFFF);
  // One complete session follows the count of 2147483647, so the read fails at the second record.
  testing::appendSession(huge, SessionSpec{}, 10);
  core::ChannelBuffer buffer = huge.buffer();
  EXPECT_THROW(format(10).parseMessage(buffer), core::IndexOutOfBoundsException);
  // A body cut short anywhere fails with the buffer's read failure.
  RasBytes whole = testing::sessionsReply({SessionSpec{}}, 10);
  // Starts at 1 to keep the kind byte, then samples every seventh length. Each cut gets its own
  // buffer, because parsing moves the read position.
  for (size_t cut = 1; cut < whole.bytes.size(); cut += 7) {
    RasBytes part;
    part.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(cut));
    core::ChannelBuffer b2 = part.buffer();
    EXPECT_THROW(format(10).parseMessage(b2), core::IndexOutOfBoundsException) << cut;
  }
}

TEST(RecordTablesTest, DispatcherRefusals) {
  // The first byte selects the kind. A byte that stands for no message type gives an
  // IllegalArgumentException; 0x00 and 0x09 get past that check and are refused as a format
  // failure without a cause. The other cases fail inside the body or, with no bytes at all, on
  // reading the kind.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{0x3A}, "onec.v8.core.IllegalArgumentException: unknown message type"},
      {{0x50}, "onec.v8.core.IllegalArgumentException: unknown message type"},
      {{0x89}, "onec.v8.core.IllegalArgumentException: unknown message type"},
      {{0xFF}, "onec.v8.core.IllegalArgumentException: unknown message type"},
      {{0x09, 1, 2}, "onec.v8.ras.service.V8ServiceFormatException"},
      {{0x00}, "onec.v8.ras.service.V8ServiceFormatException"},
      {{0x44, 1, 0x81},  // first uuid byte then ... a string marker inside the uuid is no string
       "onec.v8.core.IndexOutOfBoundsException"},
      {{0x2B, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81},
       "onec.v8.ras.service.V8ServiceFormatException: "
       "onec.v8.swp.codec.ServiceWireCodecException: null expected"},
      {{}, "onec.v8.core.IndexOutOfBoundsException"},
  };
  for (const Case& c : cases) {
    RasBytes bytes;
    // Set directly, so the bytes in the table are the whole message, including the kind.
    bytes.bytes = c.bytes;
    core::ChannelBuffer buffer = bytes.buffer();
    try {
      format(10).parseMessage(buffer);
      ADD_FAILURE() << "decoded " << c.text;
    } catch (const core::Exception& e) {
      // toString() puts the class name in front, so this checks the class of the failure as well
      // as its message.
      EXPECT_EQ(e.toString(), c.text);
    }
  }
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
