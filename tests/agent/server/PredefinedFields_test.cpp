/*
 * Pins down how predefined fields compare, hash and print, both for maps built separately and for
 * copies that lead back to the map they came from. Equality and hashCode are checked side by side,
 * since equal objects have to hash alike.
 */
#include "agent/server/PredefinedFields.h"

#include <gtest/gtest.h>

namespace zarvent::agent::server {
namespace {

TEST(PredefinedFieldsTest, CopiesPointAtTheFirstMapAndCompareEqual) {
  PredefinedFields a(json::Object{{"host", "srv1"}, {"env", "prod"}});
  PredefinedFields b = a.copy();
  // A copy of a copy shows that a chain of copies still equals the first object, compared from
  // either side.
  PredefinedFields c = b.copy();
  EXPECT_FALSE(a.hasSource());
  EXPECT_TRUE(b.hasSource());
  for (const auto* x : {&a, &b, &c}) {
    for (const auto* y : {&a, &b, &c}) {
      EXPECT_TRUE(*x == *y);
      EXPECT_EQ(x->hashCode(), y->hashCode());
    }
  }
  EXPECT_EQ(c.entries(), a.entries());
}

TEST(PredefinedFieldsTest, SeparateMapsCompareByEntries) {
  PredefinedFields a(json::Object{{"host", "srv1"}, {"none", nullptr}});
  PredefinedFields same(json::Object{{"host", "srv1"}, {"none", nullptr}});
  PredefinedFields other(json::Object{{"host", "srv2"}});
  EXPECT_TRUE(a == same);
  EXPECT_EQ(a.hashCode(), same.hashCode());
  EXPECT_FALSE(a == other);
  EXPECT_FALSE(a.copy() == other.copy());
  EXPECT_TRUE(PredefinedFields() == PredefinedFields());
  EXPECT_EQ(PredefinedFields().hashCode(), 0);
}

TEST(PredefinedFieldsTest, HashIsTheSumOfNameXorValueHashes) {
  PredefinedFields a(json::Object{{"a", "b"}, {"c", nullptr}});
  // 97 ^ 98 is 3, and a null value counts as 0, so 99 ^ 0 stays 99 and the sum is 102.
  EXPECT_EQ(a.hashCode(), (97 ^ 98) + (99 ^ 0));
}

TEST(PredefinedFieldsTest, TextHashCountsUtf16CodeUnits) {
  EXPECT_EQ(textHash(""), 0);
  // Each step multiplies by 31 and adds the next unit: 97 * 31 + 98 = 3105, then 3105 * 31 + 99 =
  // 96354.
  EXPECT_EQ(textHash("abc"), 96354);
  EXPECT_EQ(textHash("\xD0\xAF"), 0x42F);                                        // one unit
  EXPECT_EQ(textHash("\xF0\x9F\x98\x80"), 31 * 0xD83D + 0xDE00);                 // a surrogate pair
  EXPECT_EQ(textHash("polygenelubricants"), static_cast<int32_t>(0x80000000u));  // wraps
}

TEST(PredefinedFieldsTest, TextForm) {
  EXPECT_EQ(PredefinedFields(json::Object{{"a", "1"}, {"b", nullptr}}).toString(), "{a=1, b=null}");
  EXPECT_EQ(PredefinedFields().toString(), "{}");
}

}  // namespace
}  // namespace zarvent::agent::server
