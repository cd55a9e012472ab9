#include <gtest/gtest.h>

#include "v8/core/DefaultThrowableResolver.h"
#include "v8/core/Log.h"
#include "v8/core/ThrowableResolverChain.h"
#include "v8/ras/V8ThrowableResolver.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/client/V8ConnectionException.h"
#include "v8/ras/internal/admin/AgentAdminBadParameterException.h"
#include "v8/ras/internal/admin/AgentAdminThrowableResolver.h"
#include "v8/ras/service/V8ServiceException.h"

namespace zarvent::v8::ras {
namespace {

using internal::admin::AgentAdminThrowableResolver;

// The qualified name of what a resolver made, or "" for none.
std::string made(const core::ExceptionPtr& e) { return e ? e->toString() : ""; }

TEST(ThrowableResolversTest, AdministrationCodes) {
  const AgentAdminThrowableResolver& r = *AgentAdminThrowableResolver::shared();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"v8.service.Admin.Cluster#InfoBaseNotFound",
       "onec.v8.ras.admin.AgentAdminNotFoundException: m"},
      {"v8.service.Admin.Cluster#Rights", "onec.v8.ras.admin.AgentAdminAuthenticationException: m"},
      {"v8.service.Admin.Cluster#CSAuthentication",
       "onec.v8.ras.admin.AgentAdminAuthenticationException: m"},
      {"v8.service.Admin.Cluster#ProcessBusy", "onec.v8.ras.admin.AgentAdminOperationException: m"},
      {"v8.service.Admin.Cluster#Connection", "onec.v8.ras.admin.AgentAdminConnectionException: m"},
      {"v8.service.Admin.Cluster#BadRange",
       "onec.v8.ras.internal.admin.AgentAdminBadParameterException: m"},
      {"v8.service.Admin.Cluster#ClusterNotFound",
       "onec.v8.ras.admin.AgentAdminNotFoundException: m"},
      {"v8.service.Admin.Cluster#", "onec.v8.ras.admin.AgentAdminException: m"},
      {"v8.service.Admin.Cluster#rights", "onec.v8.ras.admin.AgentAdminException: m"},
      {"v8.service.Admin.Cluster#IBNotFound#x", "onec.v8.ras.admin.AgentAdminException: m"},
      {"v8.service.Admin.Cluster", ""},
      {"v8.service.Admin.ClusterX#Rights", ""},
      {"V8.service.Admin.Cluster#Rights", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(made(r.resolveThrowable(c.name, "m")), c.text) << c.name;
  auto operation = r.resolveThrowable("v8.service.Admin.Cluster#ProcessBusy", "m");
  EXPECT_EQ(dynamic_cast<admin::AgentAdminException*>(operation.get()), nullptr);
  EXPECT_EQ(made(r.resolveThrowable("v8.service.Admin.Cluster#Rights", std::nullopt)),
            "onec.v8.ras.admin.AgentAdminAuthenticationException");
}

TEST(ThrowableResolversTest, V8Names) {
  const V8ThrowableResolver& r = *V8ThrowableResolver::shared();
  EXPECT_EQ(made(r.resolveThrowable("v8.Generic", "m")), "onec.v8.ras.V8Exception: m");
  EXPECT_EQ(made(r.resolveThrowable("v8", "m")), "onec.v8.ras.V8Exception: m");
  EXPECT_EQ(made(r.resolveThrowable("v8.anything", std::nullopt)), "onec.v8.ras.V8Exception");
  EXPECT_EQ(made(r.resolveThrowable("v8.service.Format", "m")),
            "onec.v8.ras.service.V8ServiceFormatException: m");
  EXPECT_EQ(made(r.resolveThrowable("v8.service.UnsupportedService", "m")),
            "onec.v8.ras.service.V8UnsupportedServiceException: m");
  EXPECT_EQ(made(r.resolveThrowable("v8.service.UnexpectedMessage", "m")),
            "onec.v8.ras.service.V8UnexpectedMessageException: m");
  EXPECT_EQ(made(r.resolveThrowable("v8.service.ProcessMessage", "m")),
            "onec.v8.ras.service.V8ProcessMessageException: m");
  EXPECT_EQ(made(r.resolveThrowable("swp.Codec", "m")), "");
  EXPECT_EQ(made(r.resolveThrowable("V8.Generic", "m")), "");

  EXPECT_EQ(r.resolveName(V8Exception("x")), "v8.Generic");
  EXPECT_EQ(r.resolveName(service::V8UnexpectedMessageException()), "v8.service.UnexpectedMessage");
  EXPECT_EQ(r.resolveName(service::V8ServiceException()), std::nullopt);
  EXPECT_EQ(r.resolveName(service::V8UnsupportedServiceFormatException()), std::nullopt);
  EXPECT_EQ(r.resolveName(admin::AgentAdminException("x")), std::nullopt);
}

TEST(ThrowableResolversTest, RegistryUsesOnlyTheConstructorsEachKindHas) {
  registerRasExceptions();
  std::vector<std::string> lines;
  core::LogSink previous =
      core::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  core::DefaultThrowableResolver r;
  EXPECT_EQ(made(r.resolveThrowable("onec.v8.ras.service.V8ProcessMessageException", "m")),
            "onec.v8.ras.service.V8ProcessMessageException: m");
  EXPECT_EQ(made(r.resolveThrowable("onec.v8.ras.service.V8ProcessMessageException", std::nullopt)),
            "");
  EXPECT_EQ(made(r.resolveThrowable("onec.v8.ras.admin.AgentAdminNotFoundException", "m")),
            "onec.v8.ras.admin.AgentAdminNotFoundException: m");
  EXPECT_EQ(made(r.resolveThrowable("onec.v8.ras.service.V8UnsupportedServiceFormatException",
                                    std::nullopt)),
            "onec.v8.ras.service.V8UnsupportedServiceFormatException");
  EXPECT_EQ(made(r.resolveThrowable("onec.v8.ras.client.V8ConnectionException", "m")), "");
  core::setLogSink(previous);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Unresolved throwable: 'onec.v8.ras.service.V8ProcessMessageException' "
                          "with message: 'null'"),
            std::string::npos)
      << lines[0];
}

TEST(ThrowableResolversTest, TextFormsOfWrappedFailures) {
  auto operation = std::make_shared<admin::AgentAdminOperationException>(std::string("m"));
  service::V8ServiceException wrapped(operation);
  EXPECT_EQ(wrapped.toString(),
            "onec.v8.ras.service.V8ServiceException: "
            "onec.v8.ras.admin.AgentAdminOperationException: m");
}

}  // namespace
}  // namespace zarvent::v8::ras
