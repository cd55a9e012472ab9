#include "v8/ras/internal/admin/messages/Requests.h"

#include <gtest/gtest.h>

#include "v8/ras/RasBytes.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::admin::messages {
namespace {

const core::UUID kCluster(0x0011223344556677, 0x8899aabbccddeeff);
const core::UUID kBase(0xffeeddccbbaa9988, 0x7766554433221100);
const char* kClusterHex = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

std::string bytesOf(const IServiceMessage& message, int version) {
  ServiceMessageFormat format(std::make_shared<v8::swp::codec::BinaryCodecV1_0>(),
                              AgentAdminThrowableResolver::shared(), version);
  core::ChannelBuffer buffer = format.formatMessage(message);
  return testing::hex(buffer.readableSpan());
}

TEST(RequestsTest, BodiesByteForByteUnderEveryVersion) {
  std::string cyrillicLogin = "\xD0\x90\xD0\xB4\xD0\xBC\xD0\xBD";  // "Адмн", 8 bytes
  std::string cyrillicPassword = "Пароль";                         // 12 bytes
  std::string longLogin(64, 'a');
  std::string longHex;
  for (int i = 0; i < 64; ++i) longHex += " 61";
  struct Case {
    std::shared_ptr<IServiceMessage> message;
    std::string hex;
  } cases[] = {
      {std::make_shared<GetClustersRequest>(), "0B"},
      {std::make_shared<GetInfoBasesShortRequest>(kCluster), std::string("2A ") + kClusterHex},
      {std::make_shared<GetInfoBaseSessionsRequest>(kCluster, kBase),
       std::string("43 ") + kClusterHex + " FF EE DD CC BB AA 99 88 77 66 55 44 33 22 11 00"},
      {std::make_shared<AuthenticateRequest>(kCluster, "ab", ""),
       std::string("09 ") + kClusterHex + " 02 61 62 00"},
      {std::make_shared<AuthenticateRequest>(kCluster, "ab", std::nullopt),
       std::string("09 ") + kClusterHex + " 02 61 62 80"},
      {std::make_shared<AuthenticateRequest>(kCluster, cyrillicLogin, cyrillicPassword),
       std::string("09 ") + kClusterHex +
           " 08 D0 90 D0 B4 D0 BC D0 BD 0C D0 9F D0 B0 D1 80 D0 "
           "BE D0 BB D1 8C"},
      {std::make_shared<AuthenticateRequest>(kCluster, longLogin, ""),
       std::string("09 ") + kClusterHex + " 40 01" + longHex + " 00"},
  };
  for (const Case& c : cases) {
    for (int version = 3; version <= 10; ++version) {
      EXPECT_EQ(bytesOf(*c.message, version), c.hex) << c.message->toString();
    }
  }
}

TEST(RequestsTest, TextFormsNeverShowThePassword) {
  AuthenticateRequest request(kCluster, "adm", "s3cr3t-Пароль");
  EXPECT_EQ(request.toString(),
            "AuthenticateRequest [clusterId=00112233-4455-6677-8899-aabbccddeeff, name=adm]");
  EXPECT_EQ(GetInfoBaseSessionsRequest(kCluster, kBase).toString(),
            "GetInfoBaseSessionsRequest [clusterId=00112233-4455-6677-8899-aabbccddeeff, "
            "infobaseId=ffeeddcc-bbaa-9988-7766-554433221100]");
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin::messages
