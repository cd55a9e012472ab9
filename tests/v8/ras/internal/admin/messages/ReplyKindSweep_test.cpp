// All 256 kind codes through the message format under the lowest and the highest protocol
// version: each of the 47 reply kinds decodes a fixture body into its own class, request kinds
// fail with a V8ServiceFormatException without message and read nothing more, and codes of no
// kind fail with "unknown message type" unwrapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "v8/core/CoreExceptions.h"
#include "v8/ras/ReplyFixtures.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/messages/ReplyTable.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::admin::messages {
namespace {

using fixtures::ReplyCase;

bool noKind(int code) { return (code >= 58 && code <= 63) || code == 80 || code > 136; }

// The first fixture body that decodes under `version` as a reply of `kind`.
const ReplyCase* fixtureFor(const std::vector<ReplyCase>& cases, int kind, int version) {
  for (const ReplyCase& c : cases)
    if (c.decodes() && c.covers(version) &&
        std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end())
      return &c;
  return nullptr;
}

TEST(ReplyKindSweepTest, EveryKindCodeUnderVersionsThreeAndTen) {
  const std::vector<ReplyCase> cases = fixtures::loadReplyCases();
  std::map<int, fixtures::ReplyKind> replies;
  for (const fixtures::ReplyKind& k : fixtures::loadReplyKinds()) replies.emplace(k.code, k);
  const auto codec = std::make_shared<swp::codec::BinaryCodecV1_0>();
  const std::string rest(1024, '\0');

  for (int version : {3, 10}) {
    const ServiceMessageFormat format(codec, AgentAdminThrowableResolver::shared(), version);
    int decoded = 0, withVersion = 0, requests = 0, unknown = 0;
    for (int code = 0; code < 256; ++code) {
      const std::string where =
          "code " + std::to_string(code) + ", version " + std::to_string(version);
      const auto reply = replies.find(code);
      const ReplyCase* fixture =
          reply == replies.end() ? nullptr : fixtureFor(cases, code, version);
      ASSERT_TRUE(reply == replies.end() || fixture) << where << ": no fixture";
      const std::string message =
          fixture ? fixture->message(code) : std::string(1, static_cast<char>(code)) + rest;
      core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(message);
      try {
        auto parsed = std::dynamic_pointer_cast<const ReplyMessage>(format.parseMessage(buffer));
        ASSERT_TRUE(parsed) << where;
        ASSERT_NE(reply, replies.end()) << where << " decoded";
        const std::string qualified =
            "onec.v8.ras.internal.admin.messages." + reply->second.className;
        EXPECT_EQ(parsed->qualifiedName(), qualified) << where;
        EXPECT_TRUE(parsed->toString().starts_with(qualified + "@")) << where;
        EXPECT_EQ(raw(parsed->getType()), code) << where;
        EXPECT_EQ(parsed->descriptor().takesVersion, reply->second.takesVersion) << where;
        ++decoded;
        withVersion += parsed->descriptor().takesVersion;
      } catch (const service::V8ServiceFormatException& e) {
        EXPECT_TRUE(e.isExactly<service::V8ServiceFormatException>()) << where;
        EXPECT_EQ(reply, replies.end()) << where << ": " << e.toString();
        EXPECT_FALSE(noKind(code)) << where;
        EXPECT_EQ(e.getMessage(), std::nullopt) << where;
        EXPECT_EQ(e.getCause(), nullptr) << where;
        EXPECT_EQ(e.toString(), "onec.v8.ras.service.V8ServiceFormatException") << where;
        EXPECT_EQ(buffer.readableBytes(), rest.size()) << where << ": read past the kind byte";
        ++requests;
      } catch (const core::IllegalArgumentException& e) {
        EXPECT_TRUE(noKind(code)) << where;
        EXPECT_EQ(e.toString(), "onec.v8.core.IllegalArgumentException: unknown message type")
            << where;
        ++unknown;
      }
    }
    EXPECT_EQ(decoded, 47);
    EXPECT_EQ(withVersion, 18);
    EXPECT_EQ(requests, 83);
    EXPECT_EQ(unknown, 126);
  }
}

// A body of zero bytes is a valid reply of every kind under every version: empty lists, empty
// texts, zero numbers, false flags and dates at the instant 0. Replies of the wrong kind that a
// server sends so must reach the caller as themselves, not as a codec failure.
TEST(ReplyKindSweepTest, ZeroBodiesDecodeUnderEveryKindAndVersion) {
  const auto codec = std::make_shared<swp::codec::BinaryCodecV1_0>();
  const std::string zeros(1024, '\0');
  for (int version = 3; version <= 10; ++version) {
    const ServiceMessageFormat format(codec, AgentAdminThrowableResolver::shared(), version);
    for (const ReplyDescriptor& row : replyDescriptors()) {
      const std::string where = std::string(row.className) + ", version " + std::to_string(version);
      core::ChannelBuffer buffer = core::ChannelBuffer::copiedBuffer(
          std::string(1, static_cast<char>(raw(row.kind))) + zeros);
      try {
        auto reply = std::dynamic_pointer_cast<const ReplyMessage>(format.parseMessage(buffer));
        ASSERT_TRUE(reply) << where;
        EXPECT_EQ(&reply->descriptor(), &row) << where;
        if (const auto* record = std::get_if<Record>(&reply->content())) {
          EXPECT_TRUE(
              record->toString().starts_with(std::string(record->descriptor().simpleName()) + " ["))
              << where;
        }
      } catch (const core::Exception& e) {
        ADD_FAILURE() << where << ": " << e.toString();
      }
    }
  }
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin::messages
