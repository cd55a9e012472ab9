#include "v8/core/Exception.h"

#include <gtest/gtest.h>

#include "v8/core/CoreExceptions.h"
#include "v8/core/DefaultThrowableResolver.h"
#include "v8/core/Log.h"
#include "v8/core/ThrowableResolverChain.h"
#include "v8/core/UUID.h"
#include "v8/core/security/SaslException.h"

namespace zarvent::v8::core {
namespace {

TEST(ExceptionTest, TextFormIsTheNameThenTheMessage) {
  EXPECT_EQ(IllegalStateException(std::string("bad")).toString(),
            "onec.v8.core.IllegalStateException: bad");
  EXPECT_STREQ(IllegalStateException().what(), "onec.v8.core.IllegalStateException");
  auto cause = std::make_shared<ConnectException>(std::string("Connection refused (h:1)"));
  IOException fromCause(cause);
  EXPECT_EQ(*fromCause.getMessage(), "onec.v8.core.ConnectException: Connection refused (h:1)");
  EXPECT_EQ(fromCause.getCause(), cause);
  EXPECT_FALSE(IOException(ExceptionPtr()).getMessage());
}

TEST(ExceptionTest, KindTagsAreExactAndSurviveCloneAndRethrow) {
  NumberFormatException n(std::string("x"));
  EXPECT_TRUE(n.isExactly<NumberFormatException>());
  EXPECT_FALSE(n.isExactly<IllegalArgumentException>());
  const Exception& base = n;
  ExceptionPtr copy = base.clone();
  EXPECT_EQ(&copy->kind(), &NumberFormatException::staticKind());
  EXPECT_THROW(copy->rethrow(), NumberFormatException);
  EXPECT_EQ(security::SaslException().qualifiedName(), "onec.v8.core.security.SaslException");
}

TEST(ExceptionTest, CurrentExceptionWrapsForeignErrors) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    auto e = currentException();
    EXPECT_EQ(e->toString(), "onec.v8.core.RuntimeException: boom");
  }
  try {
    throw TimeoutException(std::string("late"));
  } catch (...) {
    EXPECT_TRUE(currentException()->isExactly<TimeoutException>());
  }
}

class Fixed : public IThrowableResolver {
 public:
  explicit Fixed(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> resolveName(const Exception&) const override {
    if (name_.empty()) return std::nullopt;
    return name_;
  }
  ExceptionPtr resolveThrowable(std::string_view name,
                                const std::optional<std::string>& m) const override {
    if (name != name_) return nullptr;
    return std::make_shared<IllegalStateException>(m);
  }

 private:
  std::string name_;
};

TEST(ThrowableResolverChainTest, AsksTheFirstThenTheSecond) {
  ThrowableResolverChain chain(std::make_shared<Fixed>(""), std::make_shared<Fixed>("b"));
  EXPECT_EQ(*chain.resolveName(IllegalStateException()), "b");
  ThrowableResolverChain first(std::make_shared<Fixed>("a"), std::make_shared<Fixed>("b"));
  EXPECT_EQ(*first.resolveName(IllegalStateException()), "a");
  EXPECT_TRUE(first.resolveThrowable("b", std::string("m")));
  EXPECT_FALSE(first.resolveThrowable("c", std::nullopt));
  try {
    ThrowableResolverChain broken(std::make_shared<Fixed>("a"), nullptr);
    FAIL();
  } catch (const IllegalArgumentException& e) {
    EXPECT_EQ(*e.getMessage(), "second");
  }
}

TEST(DefaultThrowableResolverTest, MakesRegisteredKindsAndWarnsOnOthers) {
  std::vector<std::string> lines;
  auto previous = setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  DefaultThrowableResolver r;
  EXPECT_EQ(*r.resolveName(TimeoutException()), "onec.v8.core.TimeoutException");
  auto e = r.resolveThrowable("onec.v8.core.IllegalStateException", std::string("m"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isExactly<IllegalStateException>());
  EXPECT_EQ(*e->getMessage(), "m");
  EXPECT_FALSE(r.resolveThrowable("onec.v8.core.TimeoutException", std::nullopt)->getMessage());
  DefaultThrowableResolver::registerKind<BufferUnderflowException>(false, true);
  EXPECT_FALSE(r.resolveThrowable("onec.v8.core.BufferUnderflowException", std::nullopt));
  EXPECT_FALSE(r.resolveThrowable("no.Such", std::nullopt));
  DefaultThrowableResolver::registerKind<BufferUnderflowException>();
  setLogSink(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARNING onec.v8.core.DefaultThrowableResolver: Unresolved throwable: "
                          "'onec.v8.core.BufferUnderflowException' with message: 'null'"),
            std::string::npos);
  EXPECT_NE(lines[1].find("'no.Such'"), std::string::npos);
}

TEST(UUIDTest, TextFormRoundTrips) {
  UUID u(0x0011223344556677ULL, 0x8899aabbccddeeffULL);
  EXPECT_EQ(u.toString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(UUID::fromString("00112233-4455-6677-8899-AABBCCDDEEFF"), u);
  EXPECT_FALSE(UUID::fromString("00112233-4455-6677-8899-aabbccddeef"));
  EXPECT_FALSE(UUID::fromString("00112233x4455-6677-8899-aabbccddeeff"));
}

}  // namespace
}  // namespace zarvent::v8::core
