// Every reply fixture of a kind the dispatcher decodes, under every protocol version the case
// covers: the records' values, exact text forms and JSON, the shared empty list, and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

using fixtures::ReplyCase;
using messages::ReplyMessage;
using Outcome = ReplyCase::Outcome;

// The record by field name, as the fixtures write it: dates in ms, doubles as text, nested
// records as objects of the same kind; hidden fields are left out.
json::Object fieldsOf(const Record& r);

json::Value fieldValue(const FieldValue& v) {
  if (const double* d = std::get_if<double>(&v)) return json::Value(doubleText(*d));
  if (const RecordList* list = std::get_if<RecordList>(&v)) {
    json::Array a;
    for (const Record& r : **list) a.emplace_back(fieldsOf(r));
    return json::Value(std::move(a));
  }
  return valueToJson(v);
}

json::Object fieldsOf(const Record& r) {
  json::Object o;
  const auto fields = r.descriptor().fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].hidden) o.append(std::string(fields[i].name), fieldValue(r.value(i)));
  }
  return o;
}

void expectRecord(const Record& r, const fixtures::ExpectedRecord& e, const std::string& where) {
  EXPECT_EQ(r.toString(), e.text) << where;
  json::Object actual = fieldsOf(r);
  for (const auto& [name, value] : e.fields) {
    const json::Value* got = actual.find(name);
    if (!got) {
      ADD_FAILURE() << where << ": no field " << name;
      continue;
    }
    EXPECT_EQ(json::toCompact(*got), json::toCompact(value)) << where << ", " << name;
  }
  std::string json = json::toCompact(json::Value(toJson(r)));
  for (const auto& [name, value] : e.secrets) {
    if (value.isString() && !value.asString().empty()) {
      std::string secret = fixtures::hexBytes(value.asString());
      EXPECT_EQ(json.find(secret), std::string::npos) << where << ", " << name;
      EXPECT_EQ(r.toString().find(secret), std::string::npos) << where << ", " << name;
    }
  }
}

TEST(ReplyFixtureDecodingTest, DecodedKindsMatchEveryFixture) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto codec = std::make_shared<swp::codec::BinaryCodecV1_0>();
  int checked = 0;
  for (const ReplyCase& c : fixtures::loadReplyCases()) {
    for (int kind : c.kinds) {
      const messages::ReplyDescriptor* row = messages::replyDescriptor(messages::fromShort(kind));
      ASSERT_NE(row, nullptr) << kind;
      if (!row->decoded) continue;
      for (int version = c.minVersion; version <= c.maxVersion; ++version) {
        std::string where =
            c.title() + ", kind " + std::to_string(kind) + ", version " + std::to_string(version);
        messages::ServiceMessageFormat format(codec, AgentAdminThrowableResolver::shared(),
                                              version);
        core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(c.message(kind));
        ++checked;
        if (c.outcome == Outcome::READ_FAILURE) {
          EXPECT_THROW(format.parseMessage(buffer), core::IndexOutOfBoundsException) << where;
          continue;
        }
        if (c.outcome == Outcome::CODEC_FAILURE) {
          try {
            format.parseMessage(buffer);
            ADD_FAILURE() << where << ": decoded";
          } catch (const service::V8ServiceFormatException& e) {
            EXPECT_EQ(e.toString(),
                      "onec.v8.ras.service.V8ServiceFormatException: "
                      "onec.v8.swp.codec.ServiceWireCodecException: " +
                          c.codecMessage)
                << where;
          }
          continue;
        }
        auto reply = std::dynamic_pointer_cast<const ReplyMessage>(format.parseMessage(buffer));
        ASSERT_NE(reply, nullptr) << where;
        EXPECT_EQ(raw(reply->getType()), kind) << where;
        EXPECT_EQ(buffer.readableBytes(), c.trailing.size()) << where;
        switch (c.outcome) {
          case Outcome::LIST: {
            const RecordList& list = reply->getResult();
            ASSERT_EQ(list->size(), c.records.size()) << where;
            for (size_t i = 0; i < list->size(); ++i) expectRecord((*list)[i], c.records[i], where);
            if (c.sharedEmpty) {
              EXPECT_EQ(list.get() == sharedEmptyRecordList().get(), *c.sharedEmpty) << where;
            }
            break;
          }
          case Outcome::RECORD:
            expectRecord(std::get<Record>(reply->content()), c.records.at(0), where);
            break;
          case Outcome::IDENTIFIER:
            EXPECT_EQ(std::get<core::UUID>(reply->content()).toString(), c.uuid) << where;
            break;
          case Outcome::VERSION_TEXT:
            EXPECT_EQ(std::get<std::optional<std::string>>(reply->content()), c.versionText)
                << where;
            break;
          default:
            break;
        }
      }
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
