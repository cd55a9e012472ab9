/*
 * Pins the hash values and the equality of login and password pairs, in which either text may be
 * null.
 */
#include "enterprise/OneCCredentials.h"

#include <gtest/gtest.h>

namespace zarvent::enterprise {
namespace {

TEST(OneCCredentialsTest, EqualityAndHash) {
  OneCCredentials empty;
  EXPECT_EQ(empty.getLogin(), "");
  EXPECT_EQ(empty.getPassword(), "");
  EXPECT_EQ(empty.hashCode(), 35287);  // 71 * (71 * 7 + 0) + 0
  // The sum wraps to 32 bits: 71 * (71 * 7 + 92668751) + 3342514046 is 9922030654, which leaves
  // 1332096062 modulo 2^32.
  EXPECT_EQ(OneCCredentials("admin", "s3cret").hashCode(), 1332096062);
  EXPECT_EQ(OneCCredentials(std::nullopt, std::nullopt).hashCode(), 35287);
  // "Аб" in UTF-16 units: 0x0410, 0x0431
  EXPECT_EQ(OneCCredentials("Аб", "").hashCode(), 71 * (71 * 7 + (31 * 0x0410 + 0x0431)));

  EXPECT_EQ(OneCCredentials("a", "b"), OneCCredentials("a", "b"));
  EXPECT_NE(OneCCredentials("a", "b"), OneCCredentials("a", "c"));
  EXPECT_NE(OneCCredentials("a", "b"), OneCCredentials("b", "b"));
  // A null login differs from an empty one although both add 0 to the hash, so equal hashes do not
  // imply equal credentials.
  EXPECT_NE(OneCCredentials(std::nullopt, ""), OneCCredentials("", ""));
  EXPECT_EQ(OneCCredentials(std::nullopt, ""), OneCCredentials(std::nullopt, ""));
  OneCCredentials c;
  c.setLogin("x");
  c.setPassword(std::nullopt);
  EXPECT_EQ(c, OneCCredentials("x", std::nullopt));
}

}  // namespace
}  // namespace zarvent::enterprise
