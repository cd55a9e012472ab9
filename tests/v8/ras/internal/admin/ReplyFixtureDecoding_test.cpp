// Every reply fixture decoded through the message format under each kind and protocol version
// it names: values, exact text forms, shared or own empty lists, unread trailing bytes, and the
// failures. Then, for every body that decodes, each shorter cut must fail with the buffer's
// read failure, each bool byte set to 02 with "boolean expected" and each string marker set to
// 81 with "null expected"; no text, JSON form or failure may show a never-printed field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "json/Writer.h"
#include "v8/core/CoreExceptions.h"
#include "v8/ras/ReplyFixtures.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/DoubleText.h"
#include "v8/ras/internal/admin/RecordWriters.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::admin {
namespace {

using fixtures::ExpectedRecord;
using fixtures::ReplyCase;
using messages::ReplyMessage;
using messages::ServiceMessageFormat;
using Outcome = ReplyCase::Outcome;

// One format per version from 3 to 10, built on first use and shared by all decodings. The codec
// is declared first because building the map uses it. Another version makes at() throw.
const messages::ServiceMessageFormat& format(int version) {
  static const auto codec = std::make_shared<swp::codec::BinaryCodecV1_0>();
  static const std::map<int, ServiceMessageFormat> formats = [] {
    std::map<int, ServiceMessageFormat> m;
    for (int v = 3; v <= 10; ++v)
      m.emplace(v, ServiceMessageFormat(codec, AgentAdminThrowableResolver::shared(), v));
    return m;
  }();
  return formats.at(version);
}

// Loaded once and looked up by the code in the first byte of a message. If a code occurs twice,
// emplace keeps the first entry.
const std::map<int, fixtures::ReplyKind>& kinds() {
  static const std::map<int, fixtures::ReplyKind> byCode = [] {
    std::map<int, fixtures::ReplyKind> m;
    for (const fixtures::ReplyKind& k : fixtures::loadReplyKinds()) m.emplace(k.code, k);
    return m;
  }();
  return byCode;
}

// The outcome of one decoding: the reply, or the failure's text form.
struct Decoded {
  // Null after a failure, and also if the parsed message is not a reply; in that case failure
  // stays empty.
  std::shared_ptr<const ReplyMessage> reply;
  std::string failure;
  // Set only when the buffer ran out of bytes, which the cut tests must tell apart from a refused
  // value.
  bool readFailure = false;
  // Bytes still unread after a successful decoding; it stays 0 after a failure.
  size_t left = 0;
};

// Turns every outcome into data, so that callers can compare failures like values. The handler for
// IndexOutOfBoundsException must come before the general one, which would otherwise take it and
// leave readFailure unset.
Decoded decode(const std::string& message, int version) {
  core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(message);
  Decoded d;
  try {
    d.reply = std::dynamic_pointer_cast<const ReplyMessage>(format(version).parseMessage(buffer));
    d.left = buffer.readableBytes();
  } catch (const core::IndexOutOfBoundsException& e) {
    d.failure = e.toString();
    d.readFailure = true;
  } catch (const core::Exception& e) {
    d.failure = e.toString();
    // The cause is added after " / ", so one comparison covers both the outer text and the
    // exception kept behind it.
    if (const core::ExceptionPtr& cause = e.getCause()) d.failure += " / " + cause->toString();
  }
  return d;
}

// Expected fixture values against the JSON form of a decoded value; doubles are given as their
// text form, nested records as objects.
void expectValue(const json::Value& expected, const json::Value& actual, const std::string& where) {
  // Comparing the text form checks each digit and also covers values that JSON numbers cannot
  // hold, such as NaN.
  if (actual.isDouble() && expected.isString()) {
    EXPECT_EQ(doubleText(actual.asDouble()), expected.asString()) << where;
  } else if (expected.isArray() && actual.isArray()) {
    // Asserted so that the loop cannot index past the shorter array; it leaves only this call, and
    // the caller goes on.
    ASSERT_EQ(actual.asArray().size(), expected.asArray().size()) << where;
    for (size_t i = 0; i < expected.asArray().size(); ++i)
      expectValue(expected.asArray()[i], actual.asArray()[i],
                  where + "[" + std::to_string(i) + "]");
  } else if (expected.isObject() && actual.isObject()) {
    // Catches members the fixture does not list, which the loop over the expected ones would miss.
    EXPECT_EQ(actual.asObject().size(), expected.asObject().size()) << where;
    for (const auto& [name, value] : expected.asObject()) {
      const json::Value* a = actual.asObject().find(name);
      if (!a) {
        ADD_FAILURE() << where << "." << name << " missing";
        continue;
      }
      expectValue(value, *a, where + "." + name);
    }
  } else {
    // Mismatched types end up here as well and fail, for example an array where a number was
    // expected.
    EXPECT_EQ(json::toCompact(actual), json::toCompact(expected)) << where;
  }
}

// The secrets are those of the whole case, not only of this record, so one record showing
// another's hidden value is noticed too.
void expectRecord(const ExpectedRecord& expected, const Record& record, const std::string& where,
                  const std::vector<std::string>& secrets) {
  EXPECT_EQ(record.toString(), expected.text) << where;
  // Field by field under the fields' own names (JSON names may differ).
  size_t shownFields = 0;
  for (const FieldDescriptor& f : record.descriptor().fields()) shownFields += !f.hidden;
  // A fixture must list each field that is not hidden, so a field added to a table fails here
  // until the fixture has it.
  EXPECT_EQ(expected.fields.size(), shownFields) << where;
  for (const auto& [name, value] : expected.fields)
    expectValue(value, valueToJson(record.value(name)), where + "." + name);
  const json::Object json = toJson(record);
  // Hidden does not mean dropped: the record must still hold these values byte for byte, or null
  // where the fixture says null.
  for (const auto& [name, hex] : expected.secrets) {
    const std::optional<std::string> held = record.text(record.descriptor().indexOf(name));
    if (hex.isNull()) {
      EXPECT_EQ(held, std::nullopt) << where << "." << name;
    } else {
      EXPECT_EQ(held, fixtures::hexBytes(hex.asString())) << where << "." << name << " as received";
    }
  }
  // Text and JSON form are joined so that one search covers both.
  const std::string shown = record.toString() + json::toCompact(json::Value(json));
  for (const std::string& secret : secrets)
    EXPECT_EQ(shown.find(secret), std::string::npos) << where << " shows a secret";
}

void expectCase(const ReplyCase& c, int kind, int version) {
  const std::string where =
      c.title() + ", kind " + std::to_string(kind) + ", version " + std::to_string(version);
  const Decoded d = decode(c.message(kind), version);
  const std::vector<std::string> secrets = c.secretTexts();
  // The failure outcomes return from this switch, so everything after it may rely on a decoded
  // reply.
  switch (c.outcome) {
    case Outcome::READ_FAILURE:
      EXPECT_TRUE(d.readFailure) << where << ": " << (d.reply ? "decoded" : d.failure);
      EXPECT_EQ(d.failure, "onec.v8.core.IndexOutOfBoundsException") << where;
      return;
    case Outcome::CODEC_FAILURE:
      // The codec's text appears twice: once quoted in the format failure and once as the cause
      // that decode adds after " / ".
      EXPECT_EQ(d.failure,
                "onec.v8.ras.service.V8ServiceFormatException: "
                "onec.v8.swp.codec.ServiceWireCodecException: " +
                    c.codecMessage +
                    " / onec.v8.swp.codec.ServiceWireCodecException: " + c.codecMessage)
          << where;
      return;
    default:
      break;
  }
  ASSERT_TRUE(d.reply) << where << ": " << d.failure;
  // Tells apart reply kinds whose bodies are decoded in the same way.
  EXPECT_EQ(d.reply->descriptor().className, kinds().at(kind).className) << where;
  // The body must be read to its last byte, and nothing behind it may be touched.
  EXPECT_EQ(d.left, c.trailing.size()) << where << ": trailing bytes";
  const ReplyMessage::Content& content = d.reply->content();
  switch (c.outcome) {
    case Outcome::LIST: {
      const RecordList& list = d.reply->getResult();
      ASSERT_EQ(list->size(), c.records.size()) << where;
      for (size_t i = 0; i < c.records.size(); ++i)
        expectRecord(c.records[i], (*list)[i], where + ", record " + std::to_string(i), secrets);
      // Checked only where the fixture makes a statement: true asks for the one shared empty list,
      // false for a list of its own.
      if (c.sharedEmpty)
        EXPECT_EQ(list.get() == sharedEmptyRecordList().get(), *c.sharedEmpty) << where;
      break;
    }
    case Outcome::RECORD:
      expectRecord(c.records.at(0), std::get<Record>(content), where, secrets);
      break;
    case Outcome::IDENTIFIER:
      EXPECT_EQ(std::get<core::UUID>(content).toString(), c.uuid) << where;
      break;
    case Outcome::VERSION_TEXT:
      // Compared as optionals, so a null version and an empty one are different results.
      EXPECT_EQ(std::get<std::optional<std::string>>(content), c.versionText) << where;
      break;
    default:
      break;
  }
}

// Cuts and bad bytes anywhere in a body that decodes.
void expectBrokenBodiesFail(const ReplyCase& c) {
  // Only the first kind and the lowest version are broken on purpose; expectCase covers the other
  // combinations with whole bodies.
  const int kind = c.kinds.front();
  const int version = c.minVersion;
  const std::vector<std::string> secrets = c.secretTexts();
  // The message is put together here without the case's trailing bytes, which would otherwise be
  // read in place of the ones cut off.
  const std::string head(1, static_cast<char>(kind));
  const auto noSecret = [&](const Decoded& d, const std::string& where) {
    for (const std::string& secret : secrets)
      EXPECT_EQ(d.failure.find(secret), std::string::npos) << where;
  };
  // Cut 0 leaves only the kind byte. The full length is left out, because that body decodes.
  for (size_t cut = 0; cut < c.body.size(); ++cut) {
    const Decoded d = decode(head + c.body.substr(0, cut), version);
    EXPECT_TRUE(d.readFailure) << c.title() << ", cut at " << cut << ": "
                               << (d.reply ? "decoded" : d.failure);
  }
  for (const fixtures::Piece& p : c.pieces) {
    const char* expected = p.type == "bool"     ? "boolean expected"
                           : p.type == "string" ? "null expected"
                                                : nullptr;
    // Pieces of other types are skipped, as no refused byte is defined for them here.
    if (!expected) continue;
    std::string body = c.body;
    // The offset counts from the start of the body, without the kind byte. One byte is replaced
    // and the length stays the same, so the failure comes from the value and not from missing
    // data.
    body[p.offset] = static_cast<char>(p.type == "bool" ? 0x02 : 0x81);
    const Decoded d = decode(head + body, version);
    const std::string where = c.title() + ", " + p.type + " " + p.field;
    EXPECT_EQ(d.failure, std::string("onec.v8.ras.service.V8ServiceFormatException: "
                                     "onec.v8.swp.codec.ServiceWireCodecException: ") +
                             expected +
                             " / onec.v8.swp.codec.ServiceWireCodecException: " + expected)
        << where;
    // Hidden strings in front of the bad byte have already been read by then and must not turn up
    // in the message.
    noSecret(d, where);
  }
}

// The parameter is the name of a fixture file, which each test loads for itself.
class ReplyFixtureDecoding : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Dates in the expected texts depend on the zone, so it is fixed before each test.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_P(ReplyFixtureDecoding, DecodesEveryCaseUnderItsKindsAndVersions) {
  const std::vector<ReplyCase> cases = fixtures::loadReplyCases(GetParam());
  // With no cases the loops below would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const ReplyCase& c : cases)
    for (int kind : c.kinds)
      for (int version = c.minVersion; version <= c.maxVersion; ++version)
        expectCase(c, kind, version);
}

TEST_P(ReplyFixtureDecoding, FailsOnEveryCutAndEveryBadBoolOrStringMarker) {
  // Cases that are expected to fail are left out, since a cut in them would prove nothing.
  for (const ReplyCase& c : fixtures::loadReplyCases(GetParam()))
    if (c.decodes()) expectBrokenBodiesFail(c);
}

// One table per record family.
INSTANTIATE_TEST_SUITE_P(Families, ReplyFixtureDecoding,
                         ::testing::Values("locks.json", "working.json", "connections.json",
                                           "security.json", "admins.json", "resources.json",
                                           "rules.json", "clusters.json", "infobases.json",
                                           "sessions.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "locks.json" becomes "locks".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
