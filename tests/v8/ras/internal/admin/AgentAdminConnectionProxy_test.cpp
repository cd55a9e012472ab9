/*
 * Runs the administration proxy over a fake transport and checks which reply or exception reaches
 * the caller. Each test sets the fake's answer, calls the proxy and looks at the result, at the
 * text of the failure or at the request that was sent. Replies are built as version 10 bytes and
 * pass through the real message format, so the proxy sees the same reply objects as in production.
 * The last test leaves the transport out and checks how version strings map to message formats.
 */
#include "v8/ras/internal/admin/AgentAdminConnectionProxy.h"

#include <gtest/gtest.h>

#include <functional>

#include "v8/core/CoreExceptions.h"
#include "v8/ras/RasFixtures.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/internal/admin/messages/ServiceMessageFormat.h"
#include "v8/ras/service/V8ServiceException.h"
#include "v8/swp/codec/BinaryCodecV1_0.h"

namespace zarvent::v8::ras::internal::admin {
namespace {

using messages::ServiceMessageFormat;

// A transport that answers every request with what `respond` gives.
class FakeTransport : public transport::IV8Transport {
 public:
  // Must be set before the first call, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<transport::V8MessagePtr(const transport::IV8Message&)> respond;
  std::vector<std::string> sent;
  transport::V8MessagePtr sendMessage(const transport::IV8Message& request) override {
    // Recorded before the answer is produced, so a request whose answer throws is kept too. Only
    // the text form is stored, because the request is merely borrowed for the call.
    sent.push_back(request.toString());
    return respond(request);
  }
};

// The bytes must be written for version 10, the version this format reads.
transport::V8MessagePtr decode(const testing::RasBytes& bytes) {
  ServiceMessageFormat format(std::make_shared<v8::swp::codec::BinaryCodecV1_0>(),
                              AgentAdminThrowableResolver::shared(), 10);
  core::ChannelBuffer buffer = bytes.buffer();
  return format.parseMessage(buffer);
}

// A call that does not throw gives an empty text, which none of the expected texts equals, so a
// missing exception still fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The two numbers are the high and low 64 bits, so the id prints as
// 00000000-0000-0001-0000-000000000002.
const core::UUID kCluster(1, 2);

TEST(AgentAdminConnectionProxyTest, HandsOutTheExpectedReplies) {
  auto transport = std::make_shared<FakeTransport>();
  AgentAdminConnectionProxy proxy(transport);
  transport->respond = [](const transport::IV8Message&) {
    return decode(testing::clustersReply({}, 10));
  };
  EXPECT_TRUE(proxy.getClusters()->empty());
  // A reply of another kind where a list was expected.
  std::string text = failure([&] { proxy.getInfoBasesShort(kCluster); });
  // Only the start is compared, because what follows the @ is not fixed by this test.
  EXPECT_TRUE(
      text.starts_with("onec.v8.ras.admin.AgentAdminException: "
                       "onec.v8.ras.service.V8UnexpectedMessageException: "
                       "onec.v8.ras.internal.admin.messages.GetClustersResponse@"))
      << text;
  // An empty reply is unexpected too, but is all an authentication needs.
  transport->respond = [](const transport::IV8Message&) { return nullptr; };
  // With no reply at all there is no message to name, so the text ends after the class of the
  // inner exception.
  EXPECT_EQ(failure([&] { proxy.getInfoBaseSessions(kCluster, kCluster); }),
            "onec.v8.ras.admin.AgentAdminException: "
            "onec.v8.ras.service.V8UnexpectedMessageException");
  // Must return without throwing although the transport still answers with null.
  proxy.authenticate(kCluster, "adm", "s3cr3t");
  // The exact text also proves that the password "s3cr3t" does not show up in the printed form of
  // the request, while the id and the name do.
  EXPECT_EQ(transport->sent.back(),
            "AuthenticateRequest [clusterId=00000000-0000-0001-0000-000000000002, name=adm]");
}

TEST(AgentAdminConnectionProxyTest, ServiceFailuresBecomeAdministrationFailures) {
  auto transport = std::make_shared<FakeTransport>();
  AgentAdminConnectionProxy proxy(transport);
  // The server's own error, wrapped by the transport, reaches the caller with its class.
  transport->respond = [](const transport::IV8Message&) -> transport::V8MessagePtr {
    throw service::V8ServiceException(
        std::make_shared<ras::admin::AgentAdminNotFoundException>(std::string("no base")));
  };
  // The typed catch is the check itself: an exception of another class would escape and fail the
  // test. The exact text then shows that the V8ServiceException wrapper has been taken off.
  try {
    proxy.getInfoBasesShort(kCluster);
    FAIL();
  } catch (const ras::admin::AgentAdminNotFoundException& e) {
    EXPECT_EQ(e.toString(), "onec.v8.ras.admin.AgentAdminNotFoundException: no base");
  }
  // An operation error is no AgentAdminException: it arrives wrapped.
  transport->respond = [](const transport::IV8Message&) -> transport::V8MessagePtr {
    throw service::V8ServiceException(
        std::make_shared<ras::admin::AgentAdminOperationException>(std::string("busy")));
  };
  // Three layers are named, from the outside in: the administration failure, the service failure
  // from the transport and the server's own error.
  EXPECT_EQ(failure([&] { proxy.getClusters(); }),
            "onec.v8.ras.admin.AgentAdminException: onec.v8.ras.service.V8ServiceException: "
            "onec.v8.ras.admin.AgentAdminOperationException: busy");
  // Failures outside the service family pass unchanged.
  transport->respond = [](const transport::IV8Message&) -> transport::V8MessagePtr {
    throw core::IndexOutOfBoundsException();
  };
  EXPECT_THROW(proxy.getClusters(), core::IndexOutOfBoundsException);
  // A proxy can be built without a transport. The failure comes with the first call, and it is not
  // wrapped as an administration failure either.
  AgentAdminConnectionProxy lifeless(nullptr);
  EXPECT_EQ(failure([&] { lifeless.getClusters(); }),
            "onec.v8.core.IllegalStateException: out of lifecycle");
}

TEST(AgentAdminConnectionProxyTest, FormatFactoryKnowsTheEightVersions) {
  auto codec = std::make_shared<v8::swp::codec::BinaryCodecV1_0>();
  const auto& factory = AgentAdminConnectionProxy::FormatFactory::shared();
  const char* versions[] = {"3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0"};
  for (int i = 0; i < 8; ++i) {
    auto format = std::dynamic_pointer_cast<const ServiceMessageFormat>(
        factory.createFormat(codec, versions[i]));
    ASSERT_NE(format, nullptr);
    // The list starts at "3.0", so index 0 gives version 3 and index 7 gives version 10.
    EXPECT_EQ(format->getVersion(), i + 3);
  }
  // Versions are matched as whole strings: the neighbours "2.0" and "11.0" are refused, and so are
  // "10" and "10.0 ", which differ from a known version only in form.
  for (const char* bad : {"10", "2.0", "11.0", "", "10.0 "}) {
    EXPECT_THROW(factory.createFormat(codec, bad), service::V8UnsupportedServiceFormatException)
        << bad;
  }
}

}  // namespace
}  // namespace zarvent::v8::ras::internal::admin
