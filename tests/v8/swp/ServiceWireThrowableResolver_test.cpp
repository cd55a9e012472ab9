#include "v8/swp/ServiceWireThrowableResolver.h"

#include <gtest/gtest.h>

#include "v8/core/DefaultThrowableResolver.h"
#include "v8/core/security/SaslException.h"
#include "v8/swp/ServiceWireException.h"
#include "v8/swp/ServiceWireUnknownThrowable.h"
#include "v8/swp/codec/ServiceWireCodecException.h"
#include "v8/swp/compression/CompressionException.h"

namespace zarvent::v8::swp {
namespace {

ZARVENT_V8_EXCEPTION(DerivedCodecException, codec::ServiceWireCodecException,
                     "onec.test.DerivedCodecException");

TEST(ServiceWireThrowableResolverTest, NamesExactKindsOnly) {
  ServiceWireThrowableResolver r;
  EXPECT_EQ(*r.resolveName(codec::ServiceWireCodecException()), "swp.Codec");
  EXPECT_EQ(*r.resolveName(core::IllegalStateException()), "core.IllegalState");
  EXPECT_EQ(*r.resolveName(core::security::SaslException()), "secure.SASL");
  EXPECT_EQ(*r.resolveName(ServiceWireUnknownThrowable("x", std::nullopt)), "swp.UnknownThrowable");
  EXPECT_EQ(*r.resolveName(ServiceWireException()), "swp.UnknownThrowable");
  EXPECT_EQ(*r.resolveName(DerivedCodecException()), "swp.UnknownThrowable");
  EXPECT_EQ(*r.resolveName(compression::CompressionException()), "swp.UnknownThrowable");
  EXPECT_EQ(*r.resolveName(core::IndexOutOfBoundsException()), "swp.UnknownThrowable");
}

TEST(ServiceWireThrowableResolverTest, TheTablesAreInverse) {
  ServiceWireThrowableResolver r;
  for (const char* name :
       {"core.IllegalArgument", "core.IllegalState", "core.UnsupportedOperation",
        "core.buffer.Underflow", "core.buffer.Overflow", "secure.SASL", "swp.Codec", "swp.Format",
        "swp.Access", "swp.Endpoint", "swp.Connection", "swp.Bind"}) {
    auto e = r.resolveThrowable(name, std::string("m"));
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(*r.resolveName(*e), name);
    EXPECT_EQ(*e->getMessage(), "m");
    EXPECT_FALSE(r.resolveThrowable(name, std::nullopt)->getMessage()) << name;
  }
}

TEST(ServiceWireThrowableResolverTest, BuildsErrorsFromNames) {
  ServiceWireThrowableResolver r;
  auto f = r.resolveThrowable("swp.Format", std::string("m"));
  EXPECT_TRUE(f->isExactly<ServiceWireFormatException>());
  EXPECT_FALSE(f->getCause());
  auto s = r.resolveThrowable("secure.SASL", std::nullopt);
  EXPECT_TRUE(s->isExactly<core::security::SaslException>());
  EXPECT_FALSE(s->getMessage());
  auto u = r.resolveThrowable("swp.UnknownThrowable", std::string("m"));
  ASSERT_TRUE(u->isExactly<ServiceWireUnknownThrowable>());
  EXPECT_EQ(static_cast<ServiceWireUnknownThrowable&>(*u).getClassName(), "swp.UnknownThrowable");
  EXPECT_FALSE(r.resolveThrowable("swp.Nothing", std::string("m")));
}

TEST(ServiceWireThrowableResolverTest, ConnectionErrorsFromCauses) {
  auto cause = std::make_shared<core::ConnectException>(std::string("Connection refused"));
  ServiceWireConnectionException fromCause(cause);
  EXPECT_EQ(*fromCause.getMessage(), "onec.v8.core.ConnectException: Connection refused");
  ServiceWireConnectionException both(std::string("disconnected by peer"), cause);
  EXPECT_EQ(both.toString(), "onec.v8.swp.ServiceWireConnectionException: disconnected by peer");
  EXPECT_EQ(both.getCause(), cause);
}

TEST(ServiceWireThrowableResolverTest, RegistersItsKindsWithTheDefaultResolver) {
  registerServiceWireExceptions();
  core::DefaultThrowableResolver d;
  for (const char* name :
       {"onec.v8.swp.ServiceWireException", "onec.v8.swp.codec.ServiceWireCodecException",
        "onec.v8.swp.compression.CompressionException", "onec.v8.swp.ServiceWireBindException"}) {
    auto e = d.resolveThrowable(name, std::string("m"));
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->qualifiedName(), name);
  }
}

}  // namespace
}  // namespace zarvent::v8::swp
