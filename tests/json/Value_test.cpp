#include "json/Value.h"

#include <gtest/gtest.h>

namespace zarvent::json {
namespace {

TEST(ValueTest, ObjectKeepsInsertionOrderAndReplacesInPlace) {
  Object o{{"b", 1}, {"a", "x"}};
  o.set("b", 2);
  o.set("c", true);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].first, "b");
  EXPECT_EQ(o.members()[0].second.asInt(), 2);
  EXPECT_EQ(o.members()[2].first, "c");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_EQ(o.find("a"), nullptr);
}

TEST(ValueTest, NamesEachTypeBareAndWithItsArticle) {
  struct Case {
    Value value;
    const char* bare;
    const char* withArticle;
  };
  const Case cases[] = {{Value(), "null", "null"},
                        {Value(true), "boolean", "a boolean"},
                        {Value(int64_t{1}), "number", "a number"},
                        {Value(1.5), "number", "a number"},
                        {Value("x"), "string", "a text"},
                        {Value(Array{}), "array", "an array"},
                        {Value(Object{}), "object", "an object"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(typeName(c.value), c.bare);
    EXPECT_STREQ(typeName(c.value, TypeWording::WithArticle), c.withArticle);
  }
}

}  // namespace
}  // namespace zarvent::json

namespace zarvent::json {
namespace {

// Objects small and large (the large ones keep an index of their members) answer the same:
// replaced members keep their place, erased ones are gone and the rest are still found, and
// names changed through members() are found by their new names.
TEST(ValueTest, LookUpsAgreeWithTheMembersAtEverySize) {
  for (size_t n : {size_t(3), Object::kIndexFrom - 1, Object::kIndexFrom, size_t(1000)}) {
    Object o;
    for (size_t i = 0; i < n; ++i) o.set("k" + std::to_string(i), static_cast<long long>(i));
    o.set("k0", "again");
    ASSERT_EQ(o.size(), n) << n;
    EXPECT_EQ(o.members()[0].second, Value("again")) << n;
    EXPECT_TRUE(o.erase("k1")) << n;
    EXPECT_FALSE(o.erase("k1")) << n;
    EXPECT_EQ(o.find("k1"), nullptr) << n;
    for (size_t i = 2; i < n; ++i) {
      const Value* v = o.find("k" + std::to_string(i));
      ASSERT_NE(v, nullptr) << n << " " << i;
      EXPECT_EQ(v->asInt(), static_cast<int64_t>(i));
    }
    o.members().back().first = "renamed";
    EXPECT_EQ(o.find("k" + std::to_string(n - 1)), nullptr) << n;
    ASSERT_NE(o.find("renamed"), nullptr) << n;
    o.append("new", true);
    EXPECT_EQ(*o.find("new"), Value(true)) << n;
    EXPECT_EQ(o.find("renamed")->asInt(), static_cast<int64_t>(n - 1)) << n;
    const Object copy = o;
    EXPECT_EQ(copy, o);
    EXPECT_EQ(*copy.find("new"), Value(true)) << n;
  }
}

}  // namespace
}  // namespace zarvent::json
